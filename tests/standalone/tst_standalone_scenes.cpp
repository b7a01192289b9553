// The show as the standalone entry runs it: settings.json in ROOT, read as it is. A playlist
// plays each scene once and starts over; without a settings file the default video loops.
#include "settings/root.h"
#include "settings/settings.h"
#include "testsupport.h"
#include "views/spiderplayer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtTest>

class TestStandaloneScenes : public QObject
{
    Q_OBJECT

private slots:
    void playlist_plays_each_scene_once_then_starts_over()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        ROOT = root.path();
        for (const char *name : {"a.mp4", "b.mp4", "c.mp4"})
            QVERIFY(testsupport::make_clip(root.filePath(QLatin1String(name)), 1.0));
        QFile file(root.filePath(QStringLiteral("settings.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"mode": "playlist", "playlist": [
            {"id": "a", "title": "A", "file": "a.mp4"},
            {"id": "b", "title": "B", "file": "b.mp4"},
            {"id": "c", "title": "C", "file": "c.mp4"}]})");
        file.close();

        SpiderPlayer window;
        QCOMPARE(window.scenes.size(), 3);
        QCOMPARE(window.player->loops(), 1);
        QCOMPARE(QFileInfo(window.player->source().toLocalFile()).fileName(),
                 QStringLiteral("a.mp4"));
        // The file of the player on screen at each change of scene (a playlist opens the next
        // scene ahead on a second player: `player` always names the one on screen).
        QStringList sources;
        connect(&window, &QWidget::windowTitleChanged, this, [&] {
            sources.append(QFileInfo(window.player->source().toLocalFile()).fileName());
        });
        // The last frame time each scene showed before the next one began (its frames start
        // over at 0), in order: a scene plays to its end before the next comes.
        QList<qint64> ended_at;
        qint64 latest = -1;
        connect(window.video->videoSink(), &QVideoSink::videoFrameChanged, this,
                [&](const QVideoFrame &frame) {
                    if (!frame.isValid()) return;
                    if (frame.startTime() < latest) ended_at.append(latest);
                    latest = frame.startTime();
                });
        window.show();
        window.player->play();

        QTRY_COMPARE_WITH_TIMEOUT(sources.size(), 3, 60000);
        QCOMPARE(sources, QStringList({"b.mp4", "c.mp4", "a.mp4"}));
        // Each of the three 1 s clips (25 frames) to its last frame, 960 ms.
        QTRY_VERIFY(ended_at.size() >= 3);
        QCOMPARE(ended_at.mid(0, 3), QList<qint64>({960000, 960000, 960000}));
        QCOMPARE(window.scene_index, 0);
        QCOMPARE(window.windowTitle(), QString::fromUtf8("Halloween · A"));
        QCOMPARE(window.error_text, QString());
        window.close();
    }

    void default_video_loops_without_a_settings_file()
    {
        QTemporaryDir top;
        QVERIFY(top.isValid());
        ROOT = top.filePath(QStringLiteral("App"));
        QVERIFY(QDir().mkpath(ROOT));
        const QString video = QDir(ROOT).filePath(DEFAULT_VIDEO);
        QVERIFY(testsupport::make_clip(video, 1.0));

        SpiderPlayer window;
        QCOMPARE(window.settings, SettingsRecord());
        QCOMPARE(window.scenes.size(), 1);
        QCOMPARE(window.scenes.first().file, DEFAULT_VIDEO);
        QCOMPARE(window.media_path, QFileInfo(video).canonicalFilePath());
        QCOMPARE(window.player->loops(), int(QMediaPlayer::Infinite));
        // A frame that starts earlier than the one before it begins the next loop.
        int loops = 0;
        qint64 last_start = -1;
        connect(window.video->videoSink(), &QVideoSink::videoFrameChanged, this,
                [&](const QVideoFrame &frame) {
                    if (!frame.isValid()) return;
                    loops += frame.startTime() < last_start;
                    last_start = frame.startTime();
                });
        window.show();
        window.player->play();

        QTRY_VERIFY_WITH_TIMEOUT(loops >= 2, 60000);
        QTRY_COMPARE(window.phase, QStringLiteral("PLAYING"));
        QCOMPARE(window.scene_index, 0);
        QCOMPARE(window.error_text, QString());
        QVERIFY(!QFileInfo::exists(QDir(ROOT).filePath(QStringLiteral("settings.json"))));
        window.close();
    }
};

QTEST_MAIN(TestStandaloneScenes)
#include "tst_standalone_scenes.moc"
