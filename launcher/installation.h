// Where the launcher finds its installation, keeps its state and the show video.
#pragma once

#include "packaging/version.h"

#include <QString>

inline const QString VERSION = QStringLiteral(VORLUNE_VERSION);
inline const QString VIDEO = QStringLiteral("media/veggshow.mp4");
// Lowercase hexadecimal SHA-256 of the show video this build ships; fixed at build time.
extern const char VIDEO_SHA[];

// Exit code when the state folder or the settings file can't be prepared.
constexpr int kStateFailureExit = 3;

// The folder of the running executable, symbolic links resolved.
QString installation_root();

// Whether the program runs from its assembled installation folder: the packaged folder holds
// the runtime libraries in "_internal" beside the executable; a build tree has none.
bool is_frozen(const QString &root);

// LOCALAPPDATA joined with "Vorlune"; without LOCALAPPDATA, the home folder joined with
// "AppData/Local/Vorlune".
QString user_state_folder();

// The folder for temporary files (TMPDIR on Unix, TMP or TEMP on Windows, else the system's),
// absolute. Empty when that folder does not exist; *missing then names the path asked for.
QString temporary_folder(QString *missing = nullptr);
