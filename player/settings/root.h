// The player's root folder ROOT: scene files, the default settings file and the log resolve here.
#pragma once

#include <QString>

// One process-wide folder. Each entry point sets it before it creates a window: the standalone
// player to the folder of its own executable, the launcher to the installation root.
extern QString ROOT;

// The folder that holds the running executable, symbolic links resolved.
QString executable_folder();

// `path` resolved against ROOT (an absolute path is kept), made absolute with "." and ".."
// and, where the file exists, symbolic links resolved.
QString root_path(const QString &path);
