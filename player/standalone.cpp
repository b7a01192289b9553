#include "standalone.h"

#include "mediabackend.h"
#include "overlay_player.h"
#include "platform.h"
#include "root.h"
#include "settings.h"
#include "spiderplayer.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

bool windowed_in(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--windowed") == 0) return true;
    }
    return false;
}

// The zero-delay start, then the event loop. Both windows offer the same call sites.
template <class Window> int run_window(QApplication &app, Window &window, bool windowed)
{
    QTimer::singleShot(0, &window, [&window, windowed] {
        if (windowed)
            window.preview();
        else
            window.show_player();
    });
    return app.exec();
}

} // namespace

int run_standalone(int argc, char **argv)
{
    // The application takes its own options out of argv: look before it does.
    const bool windowed = windowed_in(argc, argv);
    if (ROOT.isEmpty()) ROOT = executable_folder();

    quiet_media_backend();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tressil"));

    // One show per root folder. Destroyed last, the lock goes on every way out.
    const QString lock_path = QDir(ROOT).filePath(QStringLiteral("player.lock"));
    QLockFile lock(lock_path);
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        if (lock.error() != QLockFile::LockFailedError)
            write_text(stderr, QStringLiteral("edderkopper_avspiller: cannot create the lock file %1\n")
                                   .arg(QDir::toNativeSeparators(lock_path)));
        return 0;
    }

    // Read only: every mode and value of the file takes effect as it is.
    const QString settings_path = root_path(QStringLiteral("settings.json"));
    const SettingsRecord settings = settings_from(settings_path);
    if (settings.mode == QLatin1String("continuous_overlay")) {
        OverlayPlayer window(settings_path, settings);
        return run_window(app, window, windowed);
    }
    SpiderPlayer window; // reads the same file again
    return run_window(app, window, windowed);
}
