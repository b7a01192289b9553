// Writing the launcher's JSON reports and their PNG snapshots.
#pragma once

#include "settings/json.h"

#include <QString>

class QVideoFrame;

// The snapshot beside a report: the report path with its extension replaced by ".png"
// (check.json: check.png; check: check.png), or with ".png" appended when the report itself
// ends in ".png" in any case (check.png: check.png.png), so the two files never meet.
QString snapshot_path(const QString &report_path);

// Why `report_path` can't take a report when `video` is the show video, as a usage error
// without the usage line: the report or its snapshot would replace the video, or the report
// would be its own snapshot (links resolved). Empty when the path is fine.
QString report_path_conflict(const QString &report_path, const QString &video);

// Creates the report's folder with any missing parents and writes the report in the JSON text
// form, replacing any earlier file in one step. On failure prints a message naming the path to
// standard error and returns false.
bool write_report(const QString &path, const JsonValue &report);

// Saves the frame as a PNG to `path` through a temporary file renamed into place, so that the
// file there is replaced rather than written into; the folder is not created, and a failure is
// ignored.
void save_snapshot(const QVideoFrame &frame, const QString &path);
