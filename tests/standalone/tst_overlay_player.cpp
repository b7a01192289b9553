// The overlay window: the looped show with the ghost clip composed over it, display choice,
// Esc, and the error state.
#include "playback/showcontroller.h"
#include "settings/root.h"
#include "views/overlay_player.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWindow>
#include <QtTest>

namespace {

// An H.264 clip of `seconds` from a lavfi source and an optional filter chain.
bool make_lavfi_clip(const QString &path, const QString &source, const QString &filter,
                     double seconds)
{
    QStringList arguments{QStringLiteral("-hide_banner"),
                          QStringLiteral("-loglevel"),
                          QStringLiteral("error"),
                          QStringLiteral("-f"),
                          QStringLiteral("lavfi"),
                          QStringLiteral("-i"),
                          source};
    if (!filter.isEmpty()) arguments << QStringLiteral("-vf") << filter;
    arguments << QStringLiteral("-t") << QString::number(seconds) << QStringLiteral("-c:v")
              << QStringLiteral("libx264") << QStringLiteral("-preset")
              << QStringLiteral("veryfast") << QStringLiteral("-pix_fmt")
              << QStringLiteral("yuv420p") << QStringLiteral("-an") << QStringLiteral("-y") << path;
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        qWarning("ffmpeg failed for %s: %s", qPrintable(path), ffmpeg.readAll().constData());
        return false;
    }
    return true;
}

const QString kMessage =
    QString::fromUtf8("Kunne ikke åpne Halloween-videoen.\n\nTrykk Esc for å avslutte.");

// The window is shown at 640 x 480, so that the 320 x 240 clips fill it at twice their size.
const QSize kWindowSize(640, 480);
const QPoint kInsideGhost(480, 240);  // clip (240, 120): in the ghost's white box
const QPoint kOutsideGhost(160, 240); // clip (80, 120): black in the ghost clip

int level_at(OverlayPlayer &window, const QPoint &point)
{
    return qGray(window.grab().toImage().pixel(point));
}

bool dark_show(int level)
{
    return level >= 0x18 && level <= 0x28; // the show's 0x202020, give or take the conversion
}

QStringList log_lines()
{
    QFile log(QDir(ROOT).filePath(QStringLiteral("runtime.log")));
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestOverlayPlayer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _root;

    SettingsRecord settings_with(const QString &video, const QString &ghost)
    {
        SettingsRecord settings;
        settings.mode = QStringLiteral("continuous_overlay");
        settings.video_file = video;
        settings.ghost_file = ghost;
        settings.ghost_gap_seconds = JsonValue(qint64(1));
        return settings;
    }
    QString settings_path() const { return _root.filePath(QStringLiteral("settings.json")); }

private slots:
    void initTestCase()
    {
        QVERIFY(_root.isValid());
        ROOT = _root.path();
        // A dark, even show; a ghost that is white in its right half only and black elsewhere.
        QVERIFY(make_lavfi_clip(_root.filePath(QStringLiteral("show.mp4")),
                                QStringLiteral("color=c=0x202020:s=320x240:r=25"), QString(), 1.0));
        QVERIFY(make_lavfi_clip(_root.filePath(QStringLiteral("ghost.mp4")),
                                QStringLiteral("color=c=black:s=320x240:r=25"),
                                QStringLiteral("drawbox=x=160:y=0:w=160:h=240:color=white:t=fill"),
                                1.0));
        QFile garbage(_root.filePath(QStringLiteral("garbage.mp4")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, 'x'));
    }

    void init() { QFile::remove(QDir(ROOT).filePath(QStringLiteral("runtime.log"))); }

    void ghost_composed_over_looping_show()
    {
        OverlayPlayer window(settings_path(), settings_with(QStringLiteral("show.mp4"),
                                                            QStringLiteral("ghost.mp4")));
        QCOMPARE(window.error_text, QString());
        QCOMPARE(window.cursor().shape(), Qt::BlankCursor);
        QSignalSpy show_frames(window.controller(), &ShowController::frame);
        int show_loops = 0; // the frames' start times went back to the beginning
        qint64 last_start = -1;
        connect(window.controller(), &ShowController::frame, &window,
                [&](const QVideoFrame &frame) {
                    if (!frame.isValid()) return;
                    if (frame.startTime() < last_start) ++show_loops;
                    last_start = frame.startTime();
                });
        window.resize(kWindowSize);
        window.show();
        window.player->play();

        // Twice: the ghost brightens its box while the show stays visible around it
        // (lighten: the ghost's black leaves the show as it is), then the ghost leaves.
        for (int pass = 0; pass < 2; ++pass) {
            QTRY_VERIFY_WITH_TIMEOUT(level_at(window, kInsideGhost) > 0xE0, 30000);
            const int outside = level_at(window, kOutsideGhost);
            QVERIFY2(dark_show(outside), qPrintable(QString::number(outside)));
            QTRY_VERIFY_WITH_TIMEOUT(dark_show(level_at(window, kInsideGhost)), 30000);
        }

        // The one-second show has looped at least once and kept delivering frames after it.
        QVERIFY(show_loops >= 1);
        const qsizetype frames = show_frames.size();
        QTRY_VERIFY_WITH_TIMEOUT(show_frames.size() > frames + 10, 30000);
        QCOMPARE(window.player->playbackState(), QMediaPlayer::PlayingState);
        QVERIFY(log_lines().isEmpty());

        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_Escape);
        QTRY_VERIFY(!window.isVisible());
        QVERIFY(window.closing);
        QCOMPARE(window.player->playbackState(), QMediaPlayer::StoppedState);
        QCOMPARE(window.ghost_player->playbackState(), QMediaPlayer::StoppedState);
    }

    void errors_data()
    {
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("ghost");
        QTest::addColumn<QString>("culprit");
        QTest::addColumn<QString>("prefix");
        const QString missing = QString::fromUtf8("Fant ikke videofilen: ");
        const QString unplayable = QString::fromUtf8("Kunne ikke åpne videofilen: ");
        QTest::newRow("show missing") << "missing.mp4"
                                      << "ghost.mp4"
                                      << "missing.mp4" << missing;
        QTest::newRow("ghost missing") << "show.mp4"
                                       << "gone/ghost.mp4"
                                       << "gone/ghost.mp4" << missing;
        QTest::newRow("show undecodable") << "garbage.mp4"
                                          << "ghost.mp4"
                                          << "garbage.mp4" << unplayable;
        QTest::newRow("ghost undecodable") << "show.mp4"
                                           << "garbage.mp4"
                                           << "garbage.mp4" << unplayable;
    }

    void errors()
    {
        QFETCH(QString, video);
        QFETCH(QString, ghost);
        QFETCH(QString, culprit);
        QFETCH(QString, prefix);
        OverlayPlayer window(settings_path(), settings_with(video, ghost));
        window.resize(kWindowSize);
        window.show();
        if (window.error_text.isEmpty()) window.player->play();

        const QString path = root_path(culprit);
        QTRY_VERIFY_WITH_TIMEOUT(!window.error_text.isEmpty(), 30000);
        QVERIFY2(window.error_text.startsWith(prefix + path), qPrintable(window.error_text));
        auto *message = window.findChild<QLabel *>();
        QVERIFY(message);
        QVERIFY(message->isVisible());
        QCOMPARE(message->text(), kMessage);
        QCOMPARE(message->styleSheet(),
                 QStringLiteral("background:black; color:white; font-size:22px;"));
        QCOMPARE(message->geometry(), window.rect());
        QCOMPARE(window.player->playbackState(), QMediaPlayer::StoppedState);
        QCOMPARE(window.ghost_player->playbackState(), QMediaPlayer::StoppedState);

        const QStringList lines = log_lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(QLatin1Char(' ') + window.error_text),
                 qPrintable(lines.first()));

        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_Escape);
        QTRY_VERIFY(!window.isVisible());
    }

    void display_choice_data()
    {
        QTest::addColumn<int>("screen_index"); // -1: null
        QTest::addColumn<int>("display");
        QTest::newRow("null: the display after the primary") << -1 << 1;
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("2: no such display") << 2 << 0;
    }

    void display_choice()
    {
        QFETCH(int, screen_index);
        QFETCH(int, display);
        const QList<QScreen *> screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 2);
        SettingsRecord settings =
            settings_with(QStringLiteral("show.mp4"), QStringLiteral("ghost.mp4"));
        if (screen_index >= 0) settings.screen_index = screen_index;
        OverlayPlayer window(settings_path(), settings);
        QCOMPARE(window.display_index(), display);
        window.show_player();
        QTRY_VERIFY(window.isFullScreen());
        QCOMPARE(window.windowHandle()->screen(), screens.at(display));
        QTRY_COMPARE(window.geometry(), screens.at(display)->geometry());
        QCOMPARE(window.player->playbackState(), QMediaPlayer::PlayingState);
        window.close();
    }
};

int main(int argc, char **argv)
{
    // Two displays side by side, so that the display rule has a choice to make.
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(R"({"windowFrameMargins": false, "screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1280, "height": 720},
        {"name": "right", "x": 1280, "y": 0, "width": 1024, "height": 768}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    QApplication app(argc, argv);
    TestOverlayPlayer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_overlay_player.moc"
