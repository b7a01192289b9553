// The loop over hundreds of passes: a 0.2-second clip (5 frames) in H.264 and in VP9, looped by
// the show window and by the overlay window at the same time, in one process. The test fails on
// the first pass that brings no frame; the watchdog may not be needed once.
#include "playback/showcontroller.h"
#include "settings/root.h"
#include "settings/settings.h"
#include "testsupport.h"
#include "views/overlay_player.h"
#include "views/spiderplayer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <memory>

namespace {

constexpr int kPasses = 300;
// A pass lasts 0.2 s: a picture that stands for this long is frozen.
constexpr qint64 kFrozenMs = 1500;

// Counts the passes of one looping player from the frames on its sink.
struct PassCounter
{
    QString name;
    int passes = 0; // completed
    int frames = 0;
    qint64 last_start = -1;
    qint64 last_arrival_ms = 0;
};

QString settings_file(const QString &folder, const QString &name, const QString &json)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return QString();
    file.write(json.toUtf8());
    return path;
}

} // namespace

class TestLoopRegression : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void both_windows_loop_both_codecs_for_hundreds_of_passes();

private:
    QTemporaryDir _root;
};

void TestLoopRegression::initTestCase()
{
    QVERIFY(_root.isValid());
    ROOT = _root.path();
    const QStringList source{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("testsrc2=size=320x240:rate=25:duration=0.2")};
    QVERIFY(testsupport::run_ffmpeg(
        _root.filePath(QStringLiteral("tiny.mp4")),
        source + QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"),
                             QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}));
    QVERIFY(testsupport::run_ffmpeg(
        _root.filePath(QStringLiteral("tiny.webm")),
        source + QStringList{QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"),
                             QStringLiteral("-deadline"), QStringLiteral("realtime"),
                             QStringLiteral("-cpu-used"), QStringLiteral("8")}));
}

void TestLoopRegression::both_windows_loop_both_codecs_for_hundreds_of_passes()
{
    std::vector<std::unique_ptr<ShowWindow>> windows;
    std::vector<std::unique_ptr<PassCounter>> counters;
    std::vector<ShowWindow *> watched;
    QElapsedTimer clock;
    clock.start();

    // The pictures on screen, whichever deck they come from.
    const auto watch = [&](const QString &name, ShowWindow *window) {
        counters.push_back(std::make_unique<PassCounter>());
        PassCounter *counter = counters.back().get();
        counter->name = name;
        watched.push_back(window);
        connect(window->controller(), &ShowController::frame, window,
                [counter, &clock](const QVideoFrame &frame) {
                    if (!frame.isValid()) return;
                    if (counter->last_start >= 0 && frame.startTime() < counter->last_start)
                        ++counter->passes;
                    counter->last_start = frame.startTime();
                    counter->last_arrival_ms = clock.elapsed();
                    ++counter->frames;
                });
    };

    for (const QString &clip : {QStringLiteral("tiny.mp4"), QStringLiteral("tiny.webm")}) {
        const QString show_json =
            QStringLiteral("{\"mode\": \"precomposed\", \"video_file\": \"%1\"}").arg(clip);
        auto show = std::make_unique<SpiderPlayer>(
            settings_file(_root.path(), QStringLiteral("show-%1.json").arg(clip), show_json));
        QVERIFY2(show->error_text.isEmpty(), qPrintable(show->error_text));
        watch(QStringLiteral("show window, ") + clip, show.get());
        show->show_player();
        windows.push_back(std::move(show));

        // No ghost pass during the test: only the looped show plays.
        const QString overlay_json =
            QStringLiteral("{\"mode\": \"continuous_overlay\", \"video_file\": \"%1\", "
                           "\"ghost_file\": \"%1\", \"ghost_gap_seconds\": 3600}")
                .arg(clip);
        const QString overlay_path = settings_file(
            _root.path(), QStringLiteral("overlay-%1.json").arg(clip), overlay_json);
        auto overlay = std::make_unique<OverlayPlayer>(overlay_path, settings_from(overlay_path));
        QVERIFY2(overlay->error_text.isEmpty(), qPrintable(overlay->error_text));
        watch(QStringLiteral("overlay window, ") + clip, overlay.get());
        overlay->show_player();
        windows.push_back(std::move(overlay));
    }

    const auto all_done = [&] {
        for (const auto &counter : counters) {
            if (counter->passes < kPasses) return false;
        }
        return true;
    };
    while (!all_done()) {
        QTest::qWait(100);
        for (size_t i = 0; i < counters.size(); ++i) {
            const PassCounter &counter = *counters[i];
            const qint64 still = clock.elapsed() - counter.last_arrival_ms;
            if (still > kFrozenMs) {
                QFAIL(qPrintable(
                    QStringLiteral("%1: pass %2 brought no frame for %3 ms (after %4 frames; "
                                   "player state %5, media status %6, position %7 ms)")
                        .arg(counter.name)
                        .arg(counter.passes + 1)
                        .arg(still)
                        .arg(counter.frames)
                        .arg(int(watched[i]->player->playbackState()))
                        .arg(int(watched[i]->player->mediaStatus()))
                        .arg(watched[i]->player->position())));
            }
        }
    }
    for (const auto &counter : counters)
        qInfo("%s: %d passes, %d frames", qPrintable(counter->name), counter->passes,
              counter->frames);
    // Not one stall was caught or recovered on the way: the log is empty.
    QVERIFY2(!QFile::exists(_root.filePath(QStringLiteral("runtime.log"))),
             testsupport::read_file(_root.filePath(QStringLiteral("runtime.log"))).constData());
}

QTEST_MAIN(TestLoopRegression)
#include "tst_loop_regression.moc"
