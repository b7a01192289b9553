// The show on the media it meets: every codec the backend decodes loops without losing a frame,
// each loop from a deck held on its first frame; every rate holds across loops and scene
// changes, the operator's keys at the loop point never stop the show, jumps at or past the end
// wrap to the start, a file without a picture is an error, and a file cut short under the show
// is logged and keeps playing.
#include "playback/showcontroller.h"
#include "settings/root.h"
#include "settings/settings.h"
#include "testsupport.h"
#include "views/overlay_player.h"
#include "views/spiderplayer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <functional>
#include <memory>
#include <set>

namespace {

// The frames one player delivered, split into passes where the start time goes back.
struct Passes
{
    QList<QList<qint64>> starts; // per pass, the frames' start times in µs
    QList<qint64> first_arrival_ms;
    qint64 last_arrival_ms = 0;

    void add(qint64 start, qint64 now_ms)
    {
        if (starts.isEmpty() || start < starts.last().last()) {
            starts.append(QList<qint64>());
            first_arrival_ms.append(now_ms);
        }
        starts.last().append(start);
        last_arrival_ms = now_ms;
    }
    int complete() const { return std::max(0, int(starts.size()) - 1); }
};

// The changes of source of one show, and how many of them put a frame on screen at once: the
// first frame of a deck held on it ahead (a change that waits for decoding shows its first
// frame later, from the event loop).
struct Swaps
{
    int changes = 0;
    int held = 0;
    bool pending = false;

    void watch(ShowController *show)
    {
        QObject::connect(show, &ShowController::source_changed, show, [this, show] {
            ++changes;
            pending = true;
            QTimer::singleShot(0, show, [this] { pending = false; });
        });
        QObject::connect(show, &ShowController::frame, show, [this](const QVideoFrame &frame) {
            if (pending && frame.isValid() && frame.startTime() == 0) ++held;
            pending = false;
        });
    }
};

QString write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return QString();
    file.write(bytes);
    return path;
}

QStringList log_lines()
{
    const QString text = QString::fromUtf8(
        testsupport::read_file(QDir(ROOT).filePath(QStringLiteral("runtime.log"))));
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.section(QLatin1Char(' '), 1);
    return lines;
}

QStringList lavfi(const QString &source)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
}

} // namespace

class TestPlaybackMedia : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void every_codec_loops_without_losing_a_frame_data();
    void every_codec_loops_without_losing_a_frame();
    void the_rate_holds_across_loops_and_scenes_data();
    void the_rate_holds_across_loops_and_scenes();
    void keys_at_the_loop_point_never_stop_the_show_data();
    void keys_at_the_loop_point_never_stop_the_show();
    void jumps_at_or_past_the_end_wrap_to_the_start_data();
    void jumps_at_or_past_the_end_wrap_to_the_start();
    void a_restart_just_after_a_restart_starts_again();
    void a_file_without_a_picture_is_an_error_data();
    void a_file_without_a_picture_is_an_error();
    void a_file_cut_short_under_the_show_is_logged_and_keeps_playing();

private:
    QString clip(const QString &name) const { return _clips.filePath(name); }
    // A show window in precomposed mode on `video`, with more settings when given.
    std::unique_ptr<SpiderPlayer> show_window(const QString &video,
                                              const QString &more = QString());
    void watch(ShowWindow *window, Passes &passes);

    QTemporaryDir _clips;
    QElapsedTimer _clock;
};

void TestPlaybackMedia::initTestCase()
{
    QVERIFY(_clips.isValid());
    _clock.start();
    const QString tiny = QStringLiteral("testsrc2=size=320x240:rate=25:duration=0.4");
    const QStringList x264{QStringLiteral("-c:v"), QStringLiteral("libx264"),
                           QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
    QVERIFY(testsupport::run_ffmpeg(clip(QStringLiteral("h264.mp4")), lavfi(tiny) + x264));
    QVERIFY(testsupport::run_ffmpeg(
        clip(QStringLiteral("hevc.mp4")),
        lavfi(tiny) + QStringList{QStringLiteral("-c:v"), QStringLiteral("libx265"),
                                  QStringLiteral("-x265-params"), QStringLiteral("log-level=none")}));
    QVERIFY(testsupport::run_ffmpeg(
        clip(QStringLiteral("vp9.webm")),
        lavfi(tiny) + QStringList{QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"),
                                  QStringLiteral("-deadline"), QStringLiteral("realtime"),
                                  QStringLiteral("-cpu-used"), QStringLiteral("8")}));
    QVERIFY(testsupport::run_ffmpeg(
        clip(QStringLiteral("av1.mkv")),
        lavfi(tiny) + QStringList{QStringLiteral("-c:v"), QStringLiteral("libaom-av1"),
                                  QStringLiteral("-cpu-used"), QStringLiteral("8")}));
    QVERIFY(testsupport::run_ffmpeg(clip(QStringLiteral("mpeg4.mp4")),
                                    lavfi(tiny) + QStringList{QStringLiteral("-c:v"),
                                                              QStringLiteral("mpeg4")}));
    QVERIFY(testsupport::run_ffmpeg(
        clip(QStringLiteral("two.mp4")),
        lavfi(QStringLiteral("testsrc2=size=320x240:rate=25:duration=2")) + x264 +
            QStringList{QStringLiteral("-movflags"), QStringLiteral("+faststart")}));
    QVERIFY(testsupport::run_ffmpeg(
        clip(QStringLiteral("sound.mp4")),
        lavfi(QStringLiteral("sine=frequency=440:duration=2")) +
            QStringList{QStringLiteral("-c:a"), QStringLiteral("aac")}));
}

void TestPlaybackMedia::init()
{
    const QString root = _clips.filePath(QStringLiteral("root-") +
                                         QString::fromLatin1(QTest::currentTestFunction()) +
                                         QString::fromLatin1(QTest::currentDataTag()));
    QDir(root).removeRecursively();
    QVERIFY(QDir().mkpath(root));
    ROOT = root;
}

std::unique_ptr<SpiderPlayer> TestPlaybackMedia::show_window(const QString &video,
                                                             const QString &more)
{
    const QString json = QStringLiteral("{\"mode\": \"precomposed\", \"video_file\": \"%1\"%2}")
                             .arg(video, more.isEmpty() ? QString() : QStringLiteral(", ") + more);
    return std::make_unique<SpiderPlayer>(
        write_file(QDir(ROOT).filePath(QStringLiteral("settings.json")), json.toUtf8()));
}

// The pictures on screen, whichever deck they come from.
void TestPlaybackMedia::watch(ShowWindow *window, Passes &passes)
{
    connect(window->controller(), &ShowController::frame, window,
            [this, &passes](const QVideoFrame &frame) {
                if (frame.isValid()) passes.add(frame.startTime(), _clock.elapsed());
            });
}

void TestPlaybackMedia::every_codec_loops_without_losing_a_frame_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("overlay");
    for (const char *file : {"h264.mp4", "hevc.mp4", "vp9.webm", "av1.mkv", "mpeg4.mp4"}) {
        QTest::addRow("%s, show window", file) << QString::fromLatin1(file) << false;
        QTest::addRow("%s, overlay window", file) << QString::fromLatin1(file) << true;
    }
}

void TestPlaybackMedia::every_codec_loops_without_losing_a_frame()
{
    QFETCH(QString, file);
    QFETCH(bool, overlay);
    const std::set<qint64> all_frames{0, 40000, 80000, 120000, 160000,
                                      200000, 240000, 280000, 320000, 360000};
    Passes passes;
    Swaps swaps;
    std::unique_ptr<QWidget> window;
    if (overlay) {
        const QString settings = write_file(
            QDir(ROOT).filePath(QStringLiteral("settings.json")),
            QStringLiteral("{\"mode\": \"continuous_overlay\", \"video_file\": \"%1\", "
                           "\"ghost_file\": \"%1\", \"ghost_gap_seconds\": 3600}")
                .arg(clip(file))
                .toUtf8());
        auto *overlay_window = new OverlayPlayer(settings, settings_from(settings));
        window.reset(overlay_window);
        QVERIFY2(overlay_window->error_text.isEmpty(), qPrintable(overlay_window->error_text));
        watch(overlay_window, passes);
        swaps.watch(overlay_window->controller());
        overlay_window->show_player();
    } else {
        auto show = show_window(clip(file));
        QVERIFY2(show->error_text.isEmpty(), qPrintable(show->error_text));
        watch(show.get(), passes);
        swaps.watch(show->controller());
        show->show_player();
        window = std::move(show);
    }
    QTRY_VERIFY_WITH_TIMEOUT(passes.complete() >= 8, 30000);
    for (int pass = 0; pass < passes.complete(); ++pass) {
        const std::set<qint64> seen(passes.starts[pass].begin(), passes.starts[pass].end());
        QVERIFY2(seen == all_frames,
                 qPrintable(QStringLiteral("pass %1 showed %2 of the 10 frames")
                                .arg(pass)
                                .arg(seen.size())));
    }
    // Each loop starts on the other deck, held on its first frame since the pass before. One
    // may miss its hold on a loaded machine and fall back to a seek; a deck that can't be held
    // after the end of its pass misses them all.
    QVERIFY2(swaps.held >= passes.complete() - 1,
             qPrintable(QStringLiteral("%1 of %2 loops started on a held frame (%3 changes)")
                            .arg(swaps.held)
                            .arg(passes.complete())
                            .arg(swaps.changes)));
    QVERIFY(log_lines().isEmpty());
}

void TestPlaybackMedia::the_rate_holds_across_loops_and_scenes_data()
{
    QTest::addColumn<double>("rate");
    QTest::newRow("0.1") << 0.1;
    QTest::newRow("0.5") << 0.5;
    QTest::newRow("2.0") << 2.0;
}

void TestPlaybackMedia::the_rate_holds_across_loops_and_scenes()
{
    QFETCH(double, rate);
    // Two scenes of the 0.4-second clip: a pass lasts 0.4 s / rate, in the first scene and,
    // after the change of source, in the second one too.
    const QString settings = write_file(
        QDir(ROOT).filePath(QStringLiteral("settings.json")),
        QStringLiteral("{\"mode\": \"playlist\", \"playback_rate\": %1, \"playlist\": ["
                       "{\"file\": \"%2\"}, {\"file\": \"%2\"}]}")
            .arg(rate)
            .arg(clip(QStringLiteral("h264.mp4")))
            .toUtf8());
    SpiderPlayer window(settings);
    Passes passes;
    connect(window.video->videoSink(), &QVideoSink::videoFrameChanged, &window,
            [this, &passes](const QVideoFrame &frame) {
                if (frame.isValid()) passes.add(frame.startTime(), _clock.elapsed());
            });
    window.show_player();
    QTRY_VERIFY_WITH_TIMEOUT(passes.complete() >= 3, 30000);
    QCOMPARE(float(window.player->playbackRate()), float(rate));
    // Every pass shows the whole clip: no frame of the scene before comes back after a change.
    for (int pass = 0; pass < passes.complete(); ++pass)
        QCOMPARE(passes.starts[pass].size(), 10);
    // Each pass takes at least 80 % of its nominal time (a backend that ran the second scene at
    // 1.0 would take 0.4 s there whatever the rate).
    const qint64 nominal_ms = qint64(400.0 / rate);
    for (int pass = 1; pass <= 2; ++pass) {
        const qint64 took = passes.first_arrival_ms[pass] - passes.first_arrival_ms[pass - 1];
        QVERIFY2(took >= nominal_ms * 8 / 10,
                 qPrintable(QStringLiteral("pass %1 took %2 ms of %3").arg(pass).arg(took).arg(
                     nominal_ms)));
    }
}

void TestPlaybackMedia::keys_at_the_loop_point_never_stop_the_show_data()
{
    QTest::addColumn<QString>("key");
    for (const char *key : {"N", "P", "1", "2", "3", "R", "Space"})
        QTest::newRow(key) << QString::fromLatin1(key);
}

void TestPlaybackMedia::keys_at_the_loop_point_never_stop_the_show()
{
    QFETCH(QString, key);
    auto window = show_window(clip(QStringLiteral("h264.mp4")),
                              QStringLiteral("\"ghost_entries_seconds\": [0.1, 0.2]"));
    const std::map<QString, std::function<void()>> operations{
        {QStringLiteral("N"), [&] { window->next_scene(); }},
        {QStringLiteral("P"), [&] { window->previous_scene(); }},
        {QStringLiteral("1"), [&] { window->select_number(0); }},
        {QStringLiteral("2"), [&] { window->select_number(1); }},
        {QStringLiteral("3"), [&] { window->select_number(2); }},
        {QStringLiteral("R"), [&] { window->restart(); }},
        {QStringLiteral("Space"), [&] { window->pause_resume(); }}};
    const std::function<void()> &press = operations.at(key);

    // The key goes in as the last frame of every pass reaches the surface, that is while the
    // loop's restart is under way; Space is pressed twice there (pause, resume).
    int pressed = 0;
    Passes passes;
    watch(window.get(), passes);
    connect(window->controller(), &ShowController::frame, window.get(),
            [&](const QVideoFrame &frame) {
                if (!frame.isValid() || frame.startTime() != 360000 || pressed >= 10) return;
                ++pressed;
                press();
                if (key == QLatin1String("Space")) press();
            });
    window->show_player();
    QTRY_VERIFY_WITH_TIMEOUT(pressed >= 10, 30000);
    const int passes_then = passes.complete();
    QTRY_VERIFY_WITH_TIMEOUT(passes.complete() >= passes_then + 3, 10000);
    QCOMPARE(window->phase, QStringLiteral("PLAYING"));
    QVERIFY(log_lines().isEmpty());
}

void TestPlaybackMedia::jumps_at_or_past_the_end_wrap_to_the_start_data()
{
    QTest::addColumn<QString>("entries");
    QTest::newRow("at the end") << QStringLiteral("[2]");
    QTest::newRow("past the end") << QStringLiteral("[7]");
    QTest::newRow("an hour") << QStringLiteral("[3600]");
}

void TestPlaybackMedia::jumps_at_or_past_the_end_wrap_to_the_start()
{
    QFETCH(QString, entries);
    auto window = show_window(clip(QStringLiteral("two.mp4")),
                              QStringLiteral("\"ghost_entries_seconds\": ") + entries);
    QList<qint64> starts;
    connect(window->controller(), &ShowController::frame, window.get(),
            [&starts](const QVideoFrame &frame) {
                if (frame.isValid()) starts.append(frame.startTime());
            });
    window->show_player();
    QTRY_VERIFY(starts.size() >= 10 && starts.last() >= 360000);
    for (const auto &jump : {std::function<void()>([&] { window->next_scene(); }),
                             std::function<void()>([&] { window->select_number(1); }),
                             std::function<void()>([&] { window->previous_scene(); })}) {
        const qsizetype before = starts.size();
        jump();
        // The show goes on from the start: a frame at 0 comes, and later ones move on from it
        // (frames of the old pass that were on their way may come first).
        const auto went_on_from_the_start = [&] {
            const QList<qint64> after = starts.mid(before);
            const qsizetype start = after.indexOf(0);
            return start >= 0 && after.mid(start).last() > 200000;
        };
        QTRY_VERIFY_WITH_TIMEOUT(went_on_from_the_start(), 10000);
        QCOMPARE(window->phase, QStringLiteral("PLAYING"));
    }
}

// R again as soon as the first frame of a restart is on its way: the show starts again, though
// the player still tells the position it had at the first restart (Qt's FFmpeg backend tells a
// playing player's position every 100 ms).
void TestPlaybackMedia::a_restart_just_after_a_restart_starts_again()
{
    auto window = show_window(clip(QStringLiteral("two.mp4")));
    QList<qint64> starts;
    int restarts = 0;
    qsizetype second = -1; // frames before the second restart
    connect(window->controller(), &ShowController::frame, window.get(),
            [&](const QVideoFrame &frame) {
                if (!frame.isValid()) return;
                starts.append(frame.startTime());
                if (restarts != 1 || frame.startTime() != 0) return;
                restarts = 2;
                QTimer::singleShot(0, window.get(), [&] {
                    second = starts.size();
                    window->restart();
                });
            });
    window->show_player();
    QTRY_VERIFY(starts.size() >= 10 && starts.last() >= 360000);
    restarts = 1;
    window->restart();
    QTRY_VERIFY_WITH_TIMEOUT(second >= 0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(starts.size() >= second + 6, 5000);
    // The second restart lands at the start too: a frame at 0 among the first after it (one of
    // the first restart's may still have been on its way), and the show goes on from there.
    const QList<qint64> after = starts.mid(second);
    const qsizetype start = after.indexOf(0);
    QVERIFY2(start >= 0 && start <= 2,
             qPrintable(QStringLiteral("frames after the second restart: %1")
                            .arg(QString::number(after.value(0)) + QLatin1Char(' ') +
                                 QString::number(after.value(1)) + QLatin1Char(' ') +
                                 QString::number(after.value(2)))));
    QVERIFY(after.last() >= 120000);
    QCOMPARE(window->phase, QStringLiteral("PLAYING"));
}

void TestPlaybackMedia::a_file_without_a_picture_is_an_error_data()
{
    QTest::addColumn<bool>("overlay");
    QTest::newRow("show window") << false;
    QTest::newRow("overlay window") << true;
}

void TestPlaybackMedia::a_file_without_a_picture_is_an_error()
{
    QFETCH(bool, overlay);
    const QString sound = clip(QStringLiteral("sound.mp4"));
    QString error;
    std::unique_ptr<QWidget> window;
    if (overlay) {
        const QString settings = write_file(
            QDir(ROOT).filePath(QStringLiteral("settings.json")),
            QStringLiteral("{\"mode\": \"continuous_overlay\", \"video_file\": \"%1\", "
                           "\"ghost_file\": \"%2\"}")
                .arg(sound, clip(QStringLiteral("h264.mp4")))
                .toUtf8());
        auto *overlay_window = new OverlayPlayer(settings, settings_from(settings));
        window.reset(overlay_window);
        error = overlay_window->error_text;
        QCOMPARE(error, QStringLiteral("Filen har ingen video: ") + sound);
    } else {
        auto show = show_window(sound, QStringLiteral("\"show_title\": \"Lyd\""));
        error = show->error_text;
        QCOMPARE(error, QStringLiteral("Filen har ingen video: Lyd"));
        QCOMPARE(show->phase, QStringLiteral("ERROR"));
        QVERIFY(show->centralWidget() != show->video.data()); // the message replaced the picture
        window = std::move(show);
    }
    QCOMPARE(log_lines(), QStringList{error});
}

void TestPlaybackMedia::a_file_cut_short_under_the_show_is_logged_and_keeps_playing()
{
    const QString file = QDir(ROOT).filePath(QStringLiteral("show.mp4"));
    QVERIFY(QFile::copy(clip(QStringLiteral("two.mp4")), file));
    auto window = show_window(file, QStringLiteral("\"show_title\": \"Kort\""));
    Passes passes;
    watch(window.get(), passes);
    window->show_player();
    QTRY_VERIFY(!passes.starts.isEmpty() && passes.starts.last().size() >= 5);
    // A third of the file is left, while it plays: the deck would read it as it changes, so
    // the error screen stands until the file has stood still; then what is left plays, and
    // the end it comes to before its stated length is logged.
    QVERIFY(QFile::resize(file, QFileInfo(file).size() / 3));
    QTRY_COMPARE_WITH_TIMEOUT(window->phase, QStringLiteral("ERROR"), 5000);
    const int before = passes.complete();
    QTRY_VERIFY_WITH_TIMEOUT(passes.complete() >= before + 4, 30000);
    QCOMPARE(window->phase, QStringLiteral("PLAYING"));
    // The change is seen within a second; the deck may read to the file's new end before that
    // (one line for the load that met it), and the load after the error state meets it too.
    const QStringList lines = log_lines();
    const QString changed = ShowController::changed_text(QStringLiteral("Kort"));
    const QString resumed = ShowController::resumed_text(QStringLiteral("Kort"));
    QVERIFY2(lines.indexOf(changed) >= 0 && lines.indexOf(resumed) > lines.indexOf(changed),
             qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.count(changed), 1);
    QCOMPARE(lines.count(resumed), 1);
    int cut_short = 0;
    for (const QString &line : lines) {
        if (line == changed || line == resumed) continue;
        QVERIFY2(line.startsWith(QStringLiteral("Videoen sluttet ved ")) &&
                     line.endsWith(QStringLiteral(" av 2.0 s; filen kan være skadet: Kort")),
                 qPrintable(line));
        ++cut_short;
    }
    // The load after the error state logs it; the one before may have.
    QVERIFY2(cut_short >= 1 && cut_short <= 2, qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY2(lines.lastIndexOf(QRegularExpression(QStringLiteral("Videoen sluttet ved .*"))) >
                 lines.indexOf(resumed),
             qPrintable(lines.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestPlaybackMedia)
#include "tst_playback_media.moc"
