// The settings record of settings.json: the validating reader and the two ways it is written.
//
// The file is read with our own JSON reader (json.h): RapidJSON rejects the whole file over one
// `1e400`, and QJsonDocument loses the integer/real distinction and rejects NaN and Infinity.
#pragma once

#include "settings/json.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The show video used when the settings name none.
inline const QString DEFAULT_VIDEO =
    QStringLiteral("../Production/Edderkopper-svart-v1/edderkopper-fra-taket-loop-v2.mp4");
inline const QString DEFAULT_GHOST_FILE =
    QStringLiteral("../Production/Spokelse-vegg-runway-v1/Tre-skremmende-spokelser-runway-v4/"
                   "tre-skremmende-spokelser-runway-v4.mp4");
inline const QString DEFAULT_SHOW_TITLE = QString::fromUtf8("Edderkopper og spøkelser");
inline const QString DEFAULT_MODE = QStringLiteral("playlist");

// One scene of a playlist: all three fields are texts.
struct SceneRecord
{
    QString id;
    QString title;
    QString file;

    bool operator==(const SceneRecord &other) const
    {
        return id == other.id && title == other.title && file == other.file;
    }
    bool operator!=(const SceneRecord &other) const { return !(*this == other); }
};

// The nine settings, always valid, in the order in which they are written.
struct SettingsRecord
{
    QString video_file = DEFAULT_VIDEO;
    std::optional<qint64> screen_index; // nothing: automatic choice
    QList<SceneRecord> playlist;
    QString mode = DEFAULT_MODE; // "playlist", "continuous_overlay" or "precomposed"
    QString ghost_file = DEFAULT_GHOST_FILE;
    JsonValue ghost_gap_seconds = JsonValue(qint64(10)); // an Integer or a Real, as found
    double playback_rate = 1.0;
    QList<double> ghost_entries_seconds{10.0, 30.0, 50.0}; // ascending, no duplicates
    QString show_title = DEFAULT_SHOW_TITLE;

    bool operator==(const SettingsRecord &other) const;
    bool operator!=(const SettingsRecord &other) const { return !(*this == other); }
};

// The largest settings file that is read: far above any real one (a few kilobytes).
constexpr qint64 kMaxSettingsBytes = 4 * 1024 * 1024;

// Reads and validates a settings file. Never fails, never blocks and never writes: a missing or
// unreadable file, anything but a regular file (a FIFO, a device), a file larger than
// kMaxSettingsBytes, invalid UTF-8 or JSON, or a top level that is not an object gives the
// defaults, and each key that is missing or breaks its rule takes its default alone.
SettingsRecord settings_from(const QString &path);
// The same rules applied to file content already in memory.
SettingsRecord settings_from_bytes(const QByteArray &content);

// The record as a JSON object with its nine keys in order (ghost entries and rate as reals).
JsonValue settings_json(const SettingsRecord &record);

// The launcher's pinning: seven keys take the approved show's values; only screen_index and
// ghost_file are kept from the record given.
SettingsRecord pinned_settings(const SettingsRecord &record);
// The launcher's form of a pinned record: the JSON text form with the ghost entries and the gap
// written as integers, and no line ending at the end.
QByteArray pinned_settings_text(const SettingsRecord &record);

// The launcher's write at every start: reads the file (defaults when missing), pins it and
// replaces the file with the pinned text in one step (an entry that is no regular file, such
// as a FIFO or a link to a device, is replaced, never written through). On failure returns
// false and sets *error to a message that names the path at fault.
bool write_pinned_settings(const QString &path, QString *error = nullptr);

// The show window's save: the JSON text form followed by one line ending, written to a new
// temporary file beside the path ("settings.<random>.tmp") and renamed over the path in one
// step. Returns false on any input/output failure (the window ignores it); the old file is then
// left as it was.
bool save_settings_file(const QString &path, const SettingsRecord &record);
