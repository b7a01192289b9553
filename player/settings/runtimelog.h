// The error log "runtime.log" in ROOT: one line per error, stamped with the local time.
#pragma once

#include <QString>

#include <chrono>

// Local date and time in ISO 8601 form without offset: YYYY-MM-DDTHH:MM:SS.ffffff, with the
// fraction and its point left out when the microseconds are zero.
QString iso_timestamp(std::chrono::system_clock::time_point when);

// Appends "<timestamp> <text>" and the platform's line ending to runtime.log in ROOT, in UTF-8.
// Any failure to open or write the file is ignored: the line is lost, the show goes on.
void append_runtime_log(const QString &text);
