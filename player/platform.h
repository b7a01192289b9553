// The few operating-system services the program needs beyond Qt, for Linux and Windows.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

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

// The program's arguments, the program itself first. On Windows they are read as wide text from
// the process's command line (GetCommandLineW), so that every letter of a path survives; `argc`
// and `argv` serve elsewhere, and on Windows when they don't match that command line (a caller
// that made up its own).
QStringList program_arguments(int argc, char **argv);

// The program's name for messages: the file name of `argument0`, without ".exe" on Windows.
QString program_name(const QString &argument0);

// Writes `text` to `stream` (stdout or stderr) and flushes it. A Windows GUI-subsystem program
// starts without standard streams unless its starter redirected them: then the text goes to the
// console of the process that started it (cmd, PowerShell), when there is one. On a Windows
// console the text is written as Unicode; to a file or pipe in the local 8-bit encoding.
void write_text(std::FILE *stream, const QString &text);
