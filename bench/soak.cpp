// Loops one short clip in the show window or the overlay window for a number of restarts and
// prints what happened: restarts done, frames lost per loop, freezes, stalls the watchdog
// caught, memory and open files at the start and the end. For tools/soak.sh.
#include "framelog.h"
#include "playback/showcontroller.h"
#include "settings/root.h"
#include "settings/settings.h"
#include "views/overlay_player.h"
#include "views/spiderplayer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <cstdio>
#include <memory>

namespace {

// A picture that stands longer than this while the show should move is a freeze.
constexpr qint64 kFreezeMs = 1000;

long rss_kb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

int open_files()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

int log_lines(const QString &root, const char *containing)
{
    QFile log(QDir(root).filePath(QStringLiteral("runtime.log")));
    if (!log.open(QIODevice::ReadOnly)) return 0;
    int count = 0;
    for (const QByteArray &line : log.readAll().split('\n'))
        count += line.contains(containing) ? 1 : 0;
    return count;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: %s CLIP show|overlay RESTARTS FRAME_STEP_US DURATION_US\n"
                     "Loops CLIP in the chosen window until it has restarted RESTARTS times.\n",
                     argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const QString clip = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const bool overlay = QString::fromLatin1(argv[2]) == QLatin1String("overlay");
    const int restarts = QString::fromLatin1(argv[3]).toInt();
    const qint64 frame_step_us = QString::fromLatin1(argv[4]).toLongLong();
    const qint64 duration_us = QString::fromLatin1(argv[5]).toLongLong();

    QTemporaryDir root;
    ROOT = root.path();
    const QString settings_path = root.filePath(QStringLiteral("settings.json"));
    QFile settings(settings_path);
    if (!settings.open(QIODevice::WriteOnly)) return 1;
    settings.write(
        (overlay ? QStringLiteral("{\"mode\": \"continuous_overlay\", \"video_file\": \"%1\", "
                                  "\"ghost_file\": \"%1\", \"ghost_gap_seconds\": 3600}")
                 : QStringLiteral("{\"mode\": \"precomposed\", \"video_file\": \"%1\"}"))
            .arg(clip)
            .toUtf8());
    settings.close();

    std::unique_ptr<ShowWindow> window;
    if (overlay)
        window = std::make_unique<OverlayPlayer>(settings_path, settings_from(settings_path));
    else
        window = std::make_unique<SpiderPlayer>(settings_path);
    QTimer::singleShot(0, window.get(), [&window] { window->show_player(); });
    const auto error_text = [&window] { return window->error_text; };

    QElapsedTimer clock;
    clock.start();
    FrameLog log;
    int loops = 0;
    long rss_start = -1;
    int fds_start = -1;
    int freezes = 0;
    qint64 longest_still_ms = 0;
    bool frozen = false;
    // The pictures on screen, whichever deck they come from.
    QObject::connect(window->controller(), &ShowController::frame, window.get(),
                     [&](const QVideoFrame &frame) {
                         if (!frame.isValid()) return;
                         const qint64 now = clock.nsecsElapsed();
                         if (!log.start_us.isEmpty() && frame.startTime() < log.start_us.last()) {
                             if (++loops == 1) { // the start figures, once everything is open
                                 rss_start = rss_kb();
                                 fds_start = open_files();
                             }
                             if (loops >= restarts) app.quit();
                         }
                         log.arrival_ns.append(now);
                         log.start_us.append(frame.startTime());
                         frozen = false;
                     });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (log.arrival_ns.isEmpty()) return;
        const qint64 still = (clock.nsecsElapsed() - log.arrival_ns.last()) / 1000000;
        longest_still_ms = std::max(longest_still_ms, still);
        if (still > kFreezeMs && !frozen) {
            frozen = true;
            ++freezes;
            std::fprintf(stderr, "soak: freeze after %d restarts (state %d, status %d)\n", loops,
                         int(window->player->playbackState()),
                         int(window->player->mediaStatus()));
        }
        if (!error_text().isEmpty()) app.exit(3);
    });
    watch.start(100);
    const int code = app.exec();

    const FrameFigures figures = figures_of(log, frame_step_us, duration_us);
    std::printf("window=%s restarts=%d frames=%d missing=%d missing_per_loop=%.4f freezes=%d "
                "longest_still_ms=%lld watchdog_recoveries=%d recovery_lines=%d "
                "max_loop_hold_ms=%.1f mean_loop_hold_ms=%.1f rss_start_kb=%ld rss_end_kb=%ld "
                "fds_start=%d fds_end=%d seconds=%.1f error=%s\n",
                overlay ? "overlay" : "show", loops, figures.frames, figures.missing,
                loops > 1 ? double(figures.missing) / (loops - 1) : 0.0, freezes,
                longest_still_ms, window->recoveries(),
                log_lines(root.path(), "lastet inn"), figures.max_loop_hold_ms,
                figures.mean_loop_hold_ms, rss_start, rss_kb(), fds_start, open_files(),
                double(clock.elapsed()) / 1000.0,
                error_text().isEmpty() ? "none" : qPrintable(error_text()));
    return code;
}
