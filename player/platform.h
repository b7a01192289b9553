// The few operating-system services the program needs beyond Qt, for Linux and Windows.
#pragma once

#include <QString>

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
