// Runs the show window full screen on a clip for a fixed wall time and prints what it
// delivered and painted, its CPU time and its peak memory, for tools/bench.sh.
#include "framelog.h"
#include "settings/root.h"
#include "views/spiderplayer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <sys/resource.h>

#include <cstdio>

namespace {

// Records each paint of the surface and which frame it showed.
class PaintWatch : public QObject
{
public:
    PaintWatch(FrameLog &log, const QElapsedTimer &clock, const RasterVideo *video)
        : _log(log), _clock(clock), _video(video)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            _log.paint_ns.append(_clock.nsecsElapsed());
            _log.paint_key.append(_video->image().cacheKey());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    FrameLog &_log;
    const QElapsedTimer &_clock;
    const RasterVideo *_video;
};

double cpu_seconds(const rusage &usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s CLIP SECONDS FRAME_STEP_US DURATION_US [DUMP]\n"
                     "Plays CLIP full screen for SECONDS of wall time and prints its figures.\n",
                     argv[0]);
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);
    const QString clip = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int seconds = QString::fromLatin1(argv[2]).toInt();
    const qint64 frame_step_us = QString::fromLatin1(argv[3]).toLongLong();
    const qint64 duration_us = QString::fromLatin1(argv[4]).toLongLong();

    QTemporaryDir root;
    ROOT = root.path();
    const QString settings_path = root.filePath(QStringLiteral("settings.json"));
    QFile settings(settings_path);
    if (!settings.open(QIODevice::WriteOnly))
        return 1;
    settings.write(QStringLiteral("{\"mode\": \"precomposed\", \"screen_index\": 0, "
                                  "\"video_file\": \"%1\"}")
                       .arg(clip)
                       .toUtf8());
    settings.close();

    FrameLog log;
    SpiderPlayer window(settings_path);
    PaintWatch paints(log, clock, window.video);
    window.video->installEventFilter(&paints);
    QObject::connect(window.video->videoSink(), &QVideoSink::videoFrameChanged, &window,
                     [&](const QVideoFrame &frame) {
                         if (!frame.isValid())
                             return;
                         // The surface handled this frame just before (it connected first).
                         log.arrival_ns.append(clock.nsecsElapsed());
                         log.start_us.append(frame.startTime());
                         log.image_key.append(window.video->image().cacheKey());
                     });
    QTimer::singleShot(0, &window, [&window] { window.show_player(); });
    QTimer::singleShot(seconds * 1000 - int(clock.elapsed()), Qt::PreciseTimer, &app,
                       [&app] { app.quit(); });
    app.exec();

    if (argc > 5) { // the raw records, for a closer look
        QFile dump(QString::fromLocal8Bit(argv[5]));
        if (dump.open(QIODevice::WriteOnly)) {
            for (int i = 0; i < log.arrival_ns.size(); ++i)
                dump.write(QStringLiteral("frame %1 %2\n")
                               .arg(log.arrival_ns[i])
                               .arg(log.start_us[i])
                               .toLatin1());
            for (int i = 0; i < log.paint_ns.size(); ++i)
                dump.write(QStringLiteral("paint %1 %2\n")
                               .arg(log.paint_ns[i])
                               .arg(log.paint_key[i])
                               .toLatin1());
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const FrameFigures figures = figures_of(log, frame_step_us, duration_us);
    std::printf("cpu_s=%.3f rss_kb=%ld error=%s %s\n", cpu_seconds(usage), usage.ru_maxrss,
                window.error_text.isEmpty() ? "none" : "yes",
                figures_text(figures).toLatin1().constData());
    return window.error_text.isEmpty() ? 0 : 1;
}
