// Writing the launcher's JSON reports and their PNG snapshots.
#pragma once

#include "json.h"

#include <QString>

class QVideoFrame;

// The snapshot beside a report: the report path with its extension replaced by ".png".
QString snapshot_path(const QString &report_path);

// Creates the report's folder with any missing parents and writes the report in the JSON text
// form, replacing any earlier file in one step. On failure prints a message naming the path to
// standard error and returns false.
bool write_report(const QString &path, const JsonValue &report);

// Saves the frame as a PNG to `path`; the folder is not created, and a failure is ignored.
void save_snapshot(const QVideoFrame &frame, const QString &path);
