#include "standalone.h"

#include "media/mediabackend.h"
#include "settings/root.h"
#include "settings/settings.h"
#include "system/platform.h"
#include "system/showlock.h"
#include "system/stopsignals.h"
#include "views/overlay_player.h"
#include "views/spiderplayer.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool windowed_in(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--windowed") == 0) return true;
    }
    return false;
}

} // namespace

int run_standalone(int argc, char **argv)
{
    // Stop signals end the show the way Esc does, from here on.
    StopSignals::install();
    // The application takes its own options out of argv: look before it does.
    const bool windowed = windowed_in(argc, argv);
    if (ROOT.isEmpty()) ROOT = executable_folder();

    quiet_media_backend();
    QApplication app(argc, argv);
    // The application's name differs from the executable's on purpose. The file name,
    // edderkopper_avspiller ("the spider player"), is what scripts and shortcuts start; the
    // application name is how the window system knows the player: on X11 every window's class
    // is "Tressil", beside an instance name that Qt takes from the file name. The class stays
    // the same when the file is renamed or copied under another name, so window-manager rules
    // and `xdotool search --class Tressil` keep finding the show.
    QApplication::setApplicationName(QStringLiteral("Tressil"));

    // One show per root folder. Destroyed last, the lock goes on every way out.
    ShowLock lock(QDir(ROOT).filePath(QStringLiteral("player.lock")));
    if (const auto code = take_for_show(lock, QStringLiteral("edderkopper_avspiller")))
        return *code;
    if (StopSignals::requested()) return 0;
    StopSignals stop;
    QObject::connect(&stop, &StopSignals::stop_requested, &app, [] {
        QApplication::closeAllWindows(); // as Esc: the window's own close
        QCoreApplication::exit(0);
    });
    // Every end of the event loop passes here, and so does the end of a Windows session (a
    // GUI program gets no console event at a logoff or shutdown, but WM_ENDSESSION, which Qt
    // turns into this signal; Windows ends the process right after it): the show ends the way
    // Esc ends it, and the lock goes.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&lock] {
        QApplication::closeAllWindows();
        lock.release();
    });

    // Read only: every mode and value of the file takes effect as it is.
    const QString settings_path = root_path(QStringLiteral("settings.json"));
    const SettingsRecord settings = settings_from(settings_path);
    std::unique_ptr<ShowWindow> window;
    if (settings.mode == QLatin1String("continuous_overlay"))
        window = std::make_unique<OverlayPlayer>(settings_path, settings);
    else
        window = std::make_unique<SpiderPlayer>(); // reads the same file again

    // The zero-delay start, then the event loop.
    QTimer::singleShot(0, window.get(), [&window, windowed] {
        if (windowed)
            window->preview();
        else
            window->show_player();
    });
    return app.exec();
}
