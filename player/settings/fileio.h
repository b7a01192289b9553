// Small file helpers: suffix replacement and writes that replace a file in one
// step.
#pragma once

#include "system/platform.h" // read_regular_file

#include <QByteArray>
#include <QString>

#include <optional>

// The path with its file extension replaced by `suffix` (".tmp", ".png"), or with `suffix`
// appended when the file name has no extension. A leading dot of the file name (".hidden")
// does not start an extension.
QString with_suffix(const QString &path, const QString &suffix);

// Writes `bytes` to a new temporary file beside `path` (the path with its extension replaced by
// a random part and ".tmp", as settings.k3f9q2.tmp, never an existing entry), flushes it to the
// disk and renames it over `path`, replacing whatever entry is there in one step (a link is
// replaced, never written through), so that a crash or a full disk leaves either the old file
// or the new one. Writers of the same path at the same moment never share a temporary file:
// each succeeds and the last rename wins. Returns false on any failure (then `path` is
// untouched and the temporary file removed where possible); *error, when given, names the path
// at fault.
bool write_file_replacing(const QString &path, const QByteArray &bytes, QString *error = nullptr);
