// What a program of this build loads as Qt's FFmpeg backend. Run as a process by
// tst_backend_plugin, from the build tree or from a copy in an installation folder: prints the
// program's backend check and, when it passed, every file of the backend's plugin that the
// process holds once its first media player exists:
//
//   check: loaded|failed|missing PLUGIN
//   module: FILE
#include "media/mediabackend.h"

#include <QApplication>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QStringList>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>
#else
#include <QFile>
#endif

namespace {

// The files of the process's mapped libraries whose name is the FFmpeg backend plugin's.
QStringList backend_modules()
{
    QStringList files;
#ifdef Q_OS_WIN
    HMODULE modules[1024];
    DWORD needed = 0;
    if (EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed)) {
        for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 1024; ++i) {
            wchar_t name[MAX_PATH];
            const DWORD length = GetModuleFileNameW(modules[i], name, MAX_PATH);
            const QString file = QString::fromWCharArray(name, int(length));
            if (QFileInfo(file).fileName().compare(QStringLiteral("ffmpegmediaplugin.dll"),
                                                   Qt::CaseInsensitive) == 0)
                files.append(QFileInfo(file).canonicalFilePath());
        }
    }
#else
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (maps.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : maps.readAll().split('\n')) {
            const int slash = line.indexOf('/');
            if (slash < 0) continue;
            const QString file = QString::fromLocal8Bit(line.mid(slash));
            if (QFileInfo(file).fileName() == QLatin1String("libffmpegmediaplugin.so"))
                files.append(QFileInfo(file).canonicalFilePath());
        }
    }
#endif
    files.removeDuplicates();
    return files;
}

void print(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
}

} // namespace

int main(int argc, char **argv)
{
    quiet_media_backend();
    QApplication app(argc, argv);
    const MediaBackendCheck check = check_media_backend();
    print(QStringLiteral("check: %1 %2")
              .arg(check.loaded             ? QStringLiteral("loaded")
                   : check.plugin.isEmpty() ? QStringLiteral("missing")
                                            : QStringLiteral("failed"),
                   QFileInfo(check.plugin).canonicalFilePath()));
    if (!check.loaded) return 0;
    QMediaPlayer *player = new_media_player(&app);
    Q_UNUSED(player);
    for (const QString &file : backend_modules())
        print(QStringLiteral("module: ") + file);
    return 0;
}
