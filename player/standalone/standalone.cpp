#include "standalone.h"

#include "media/mediabackend.h"
#include "settings/root.h"
#include "settings/settings.h"
#include "playback/showcontroller.h"
#include "settings/runtimelog.h"
#include "system/displaycheck.h"
#include "system/lastwords.h"
#include "system/platform.h"
#include "system/showlock.h"
#include "system/stopsignals.h"
#include "views/overlay_player.h"
#include "views/spiderplayer.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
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
    // An end that Qt makes (no display, the display gone) is said and logged.
    last_words::install(QStringLiteral("edderkopper_avspiller"), append_runtime_log);
    const DisplayProblem display = display_problem(local_arguments(argc, argv));
    if (display.found()) last_words::no_display(display.english, display.norwegian);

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
    // Read only: every mode and value of the file takes effect as it is.
    const QString settings_path = root_path(QStringLiteral("settings.json"));
    const SettingsRecord settings = settings_from(settings_path);
    std::unique_ptr<ShowWindow> window;
    if (settings.mode == QLatin1String("continuous_overlay"))
        window = std::make_unique<OverlayPlayer>(settings_path, settings);
    else
        window = std::make_unique<SpiderPlayer>(); // reads the same file again

    // Every end of the event loop passes here, and so does the end of a Windows session (a
    // GUI program gets no console event at a logoff or shutdown, but WM_ENDSESSION, which Qt
    // turns into this signal; Windows ends the process right after it): the show ends the way
    // Esc ends it, and the lock goes. A window still open here means the session ends under
    // it: that is logged, and the program ends with the code of a display gone.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&lock, &window] {
        const bool session_ends = !window->closing;
        if (session_ends) append_runtime_log(last_words::session_ended_text());
        QApplication::closeAllWindows();
        lock.release();
        if (session_ends) std::_Exit(last_words::kDisplayLostExit);
    });
    // The display gone (Qt's xcb plugin would exit at once): the show closes and the lock goes,
    // without a call to the display.
    last_words::on_way_out([&window, &lock] {
        window->controller()->close();
        lock.release();
    });

    // The zero-delay start, then the event loop.
    QTimer::singleShot(0, window.get(), [&window, windowed] {
        if (windowed)
            window->preview();
        else
            window->show_player();
    });
    const int code = app.exec();
    last_words::clear_way_out();
    return code;
}
