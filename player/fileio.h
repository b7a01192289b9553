// Small file helpers: suffix replacement and writes that replace a file in one step.
#pragma once

#include <QByteArray>
#include <QString>

// The path with its file extension replaced by `suffix` (".tmp", ".png"), or with `suffix`
// appended when the file name has no extension. A leading dot of the file name (".hidden")
// does not start an extension.
QString with_suffix(const QString &path, const QString &suffix);

// Writes `bytes` to the path's ".tmp" sibling, flushes it to the disk and renames it over
// `path`, replacing any existing file in one step, so that a crash or a full disk leaves either
// the old file or the new one. Returns false on any failure (then `path` is untouched and the
// temporary file removed where possible); *error, when given, names the path at fault.
bool write_file_replacing(const QString &path, const QByteArray &bytes, QString *error = nullptr);
