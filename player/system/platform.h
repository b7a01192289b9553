// The few operating-system services the program needs beyond Qt. Each is implemented once per
// system (platform_posix.cpp, platform_windows.cpp; the build picks one), so that nothing else
// in the program asks which system it runs on. The constants below are the only place where
// the two systems differ in shared code.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <optional>

class QFile;

#if defined(Q_OS_WIN)
inline constexpr char kLineEnding[] = "\r\n";
inline constexpr Qt::CaseSensitivity kFileNameCase = Qt::CaseInsensitive;
inline constexpr bool kBackslashIsSeparator = true;
inline constexpr char kExecutableSuffix[] = ".exe";
inline constexpr char kConsoleTwinSuffix[] = ".com"; // Vorlune.com, the console twin
#else
inline constexpr char kLineEnding[] = "\n";
inline constexpr Qt::CaseSensitivity kFileNameCase = Qt::CaseSensitive;
inline constexpr bool kBackslashIsSeparator = false;
inline constexpr char kExecutableSuffix[] = "";
inline constexpr char kConsoleTwinSuffix[] = "";
#endif

// Absolute path of the running executable with symbolic links resolved; usable before the
// application object exists. Empty when the system does not tell.
QString executable_path();

// Renames `from` over `to`, replacing an existing `to` in one step (POSIX rename(2);
// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH on Windows, tried again
// for about a second while another process has `to` open).
bool replace_file(const QString &from, const QString &to);

// Flushes an open file's data to the disk (fsync / FlushFileBuffers).
bool sync_file_handle(int fd);

// After a rename: flushes the folder entry itself where the system allows it (POSIX only).
void sync_folder(const QString &folder);

// The whole content of `path` when it is a regular file (symbolic links followed) of at most
// `limit` bytes; nothing for anything else. A FIFO or a device is never read from, so this
// never blocks and never reads without end.
std::optional<QByteArray> read_regular_file(const QString &path, qint64 limit);

// Which file a path names and how it was last written: the file's identity (device and file
// number; on Windows the volume's serial number and the file index), its size and the time of
// its last write in nanoseconds. A file written in place keeps its identity and changes its size
// or time; a file renamed over the path (a copy finished elsewhere, a sync tool) has another
// identity.
struct FileStamp
{
    bool exists = false;
    quint64 device = 0;
    quint64 file = 0;
    qint64 size = -1;
    qint64 modified_ns = 0;

    bool operator==(const FileStamp &other) const
    {
        return exists == other.exists && device == other.device && file == other.file &&
               size == other.size && modified_ns == other.modified_ns;
    }
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
    // The same file, whatever was written to it.
    bool same_file(const FileStamp &other) const
    {
        return exists && other.exists && device == other.device && file == other.file;
    }
};

// The stamp of the file at `path` now (symbolic links followed); exists false when there is none.
FileStamp file_stamp(const QString &path);

// Opens `file` (its name set) for reading in a way that lets other programs write it or rename
// another file over it meanwhile: on Windows the handle shares reading, writing and deletion
// (Qt's own open does not share deletion, so a rename over a playing video would be refused);
// elsewhere every open file allows that. False, with the file's error string set, when it can't
// be opened.
bool open_for_reading(QFile &file);

// The program's arguments, the program itself first. On Windows they are read as wide text from
// the process's command line (GetCommandLineW), so that every letter of a path survives; `argc`
// and `argv` serve elsewhere, and on Windows when they don't match that command line (a caller
// that made up its own).
QStringList program_arguments(int argc, char **argv);

// The arguments as `argc` and `argv` give them, in the local 8-bit encoding.
QStringList local_arguments(int argc, char **argv);

// The program's name for messages: the file name of `argument0`, without kExecutableSuffix or
// kConsoleTwinSuffix.
QString program_name(const QString &argument0);

// Writes `text` to `stream` (stdout or stderr) and flushes it. A Windows GUI-subsystem program
// starts without standard streams unless its starter redirected them: then the text goes to the
// console of the process that started it (cmd, PowerShell), when there is one. On a Windows
// console the text is written as Unicode; to a file or pipe in the local 8-bit encoding.
void write_text(std::FILE *stream, const QString &text);
