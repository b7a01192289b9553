// The operating-system services of platform.h on Windows.
#include "system/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>
#include <vector>

QString executable_path()
{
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
}

bool replace_file(const QString &from, const QString &to)
{
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    // Another process that has the target open for a moment (a second start reading the
    // settings, a virus scanner) makes the replace fail: try again for about a second.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(source.c_str(), target.c_str(),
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
}

bool sync_file_handle(int fd)
{
    const intptr_t handle = _get_osfhandle(fd);
    return handle != -1 && FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
}

void sync_folder(const QString &folder)
{
    Q_UNUSED(folder); // NTFS journals the rename; a folder cannot be flushed through a handle
}

std::optional<QByteArray> read_regular_file(const QString &path, qint64 limit)
{
    if (!QFileInfo(path).isFile()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit) return std::nullopt;
    const QByteArray content = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError || content.size() > limit) return std::nullopt;
    return content;
}

FileStamp file_stamp(const QString &path)
{
    FileStamp stamp;
    // No access to the content is asked for, and every kind of sharing is granted: the stamp
    // never stands in the way of a writer or a rename. FILE_FLAG_BACKUP_SEMANTICS lets a folder
    // open too (then it is no file of a show, but it exists).
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE handle = CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return stamp;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info)) {
        stamp.exists = true;
        stamp.device = info.dwVolumeSerialNumber;
        stamp.file = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        stamp.size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
        const quint64 written = (quint64(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                info.ftLastWriteTime.dwLowDateTime;
        stamp.modified_ns = qint64(written) * 100; // FILETIME counts 100 ns
    }
    CloseHandle(handle);
    return stamp;
}

bool open_for_reading(QFile &file)
{
    const std::wstring native = QDir::toNativeSeparators(file.fileName()).toStdWString();
    const HANDLE handle =
        CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return file.open(QIODevice::ReadOnly); // Qt says why
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return file.open(QIODevice::ReadOnly);
    }
    // The descriptor (and with it the handle) is closed with the file.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
    _close(fd);
    return false;
}

QStringList program_arguments(int argc, char **argv)
{
    QStringList arguments;
    int count = 0;
    if (LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments.append(QString::fromWCharArray(wide[i]));
        LocalFree(wide);
    }
    return arguments.size() == argc ? arguments : local_arguments(argc, argv);
}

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

void write_text(std::FILE *stream, const QString &text)
{
    const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (!leads_somewhere(handle)) {
        if (const HANDLE console = parent_console()) write_console(console, text);
        return;
    }
    if (write_console(handle, text)) return;
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}
