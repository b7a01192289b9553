// The self-test's jump into the ghost region goes by the rule of the operator's keys (pause,
// position, play, with the wrap at the end), through the show's controller, never around it.
#include "playback/showcontroller.h"
#include "selftest.h"
#include "settings/root.h"
#include "testsupport.h"
#include "views/spiderplayer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestSelfTestJump : public QObject
{
    Q_OBJECT

private slots:
    void the_jump_is_the_keys_jump();
};

void TestSelfTestJump::the_jump_is_the_keys_jump()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    ROOT = root.path();
    const QString clip = root.filePath(QStringLiteral("show.mp4"));
    QVERIFY(testsupport::make_clip(clip, 18.0, QSize(160, 120)));
    QFile settings(root.filePath(QStringLiteral("settings.json")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral("{\"mode\": \"precomposed\", \"video_file\": \"%1\"}")
                       .arg(clip)
                       .toUtf8());
    settings.close();

    SpiderPlayer window(settings.fileName());
    SelfTest check(clip, false, std::nullopt);
    QSignalSpy jumps(window.controller(), &ShowController::jumped);
    QSignalSpy states(window.player, &QMediaPlayer::playbackStateChanged);
    check.attach(&window);
    window.show_player();

    QTRY_COMPARE_WITH_TIMEOUT(jumps.size(), 1, 20000);
    QCOMPARE(jumps.first().first().toLongLong(), SelfTest::kGhostRegionStartUs / 1000);
    // The player was paused for the jump and played on after it.
    QTRY_VERIFY(states.size() >= 3);
    QCOMPARE(states.at(0).first().value<QMediaPlayer::PlaybackState>(),
             QMediaPlayer::PlayingState);
    QCOMPARE(states.at(1).first().value<QMediaPlayer::PlaybackState>(),
             QMediaPlayer::PausedState);
    QCOMPARE(states.at(2).first().value<QMediaPlayer::PlaybackState>(),
             QMediaPlayer::PlayingState);
}

QTEST_MAIN(TestSelfTestJump)
#include "tst_selftest_jump.moc"
