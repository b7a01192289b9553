#include "platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <vector>

QString executable_path()
{
#if defined(Q_OS_WIN)
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0) return QString();
        if (length < buffer.size()) {
            const QString path =
                QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), int(length)));
            const QString canonical = QFileInfo(path).canonicalFilePath();
            return canonical.isEmpty() ? path : canonical;
        }
        if (buffer.size() >= 32768) // the longest path Windows knows
            return QString();
        buffer.resize(buffer.size() * 2);
    }
#elif defined(Q_OS_LINUX)
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#else
    return QString();
#endif
}

bool replace_file(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    const QString source = QDir::toNativeSeparators(from);
    const QString target = QDir::toNativeSeparators(to);
    // Another process that has the target open for a moment (a second start reading the
    // settings, a virus scanner) makes the replace fail: try again for about a second.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(reinterpret_cast<const wchar_t *>(source.utf16()),
                        reinterpret_cast<const wchar_t *>(target.utf16()),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD cause = GetLastError();
        const bool busy = cause == ERROR_ACCESS_DENIED || cause == ERROR_SHARING_VIOLATION ||
                          cause == ERROR_LOCK_VIOLATION;
        if (!busy || attempt >= 40) {
            SetLastError(cause);
            return false;
        }
        Sleep(25);
    }
#else
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

bool sync_file_handle(int fd)
{
#ifdef Q_OS_WIN
    const intptr_t handle = _get_osfhandle(fd);
    return handle != -1 && FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
#else
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
#endif
}

void sync_folder(const QString &folder)
{
#ifdef Q_OS_WIN
    Q_UNUSED(folder); // NTFS journals the rename; a folder cannot be flushed through a handle
#else
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
#endif
}

QStringList program_arguments(int argc, char **argv)
{
    QStringList arguments;
#ifdef Q_OS_WIN
    int count = 0;
    if (LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments.append(QString::fromWCharArray(wide[i]));
        LocalFree(wide);
    }
    if (arguments.size() == argc) return arguments;
    arguments.clear();
#endif
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

QString program_name(const QString &argument0)
{
    QString name = QFileInfo(argument0).fileName();
#ifdef Q_OS_WIN
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) name.chop(4);
#endif
    return name;
}

#ifdef Q_OS_WIN
namespace {

bool leads_somewhere(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// The console of the process that started this one, opened once; null when there is none.
HANDLE parent_console()
{
    static const HANDLE console = []() -> HANDLE {
        if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED)
            return nullptr; // ERROR_ACCESS_DENIED: attached already
        const HANDLE handle = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    }();
    return console;
}

bool write_console(HANDLE console, const QString &text)
{
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) return false;
    const QString lines = QString(text).replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    DWORD written = 0;
    return WriteConsoleW(console, lines.utf16(), DWORD(lines.size()), &written, nullptr) != 0;
}

} // namespace
#endif

void write_text(std::FILE *stream, const QString &text)
{
#ifdef Q_OS_WIN
    const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (!leads_somewhere(handle)) {
        if (const HANDLE console = parent_console()) write_console(console, text);
        return;
    }
    if (write_console(handle, text)) return;
#endif
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}
