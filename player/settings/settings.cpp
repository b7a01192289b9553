#include "settings/settings.h"

#include "settings/fileio.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace {

const QString kPinnedVideo = QStringLiteral("media/veggshow.mp4");
const QString kPinnedMode = QStringLiteral("precomposed");
const QString kPinnedTitle = QStringLiteral("Godkjent original fra 30. oktober");
const QString kDefaultSceneTitle = QStringLiteral("Halloween");
constexpr int kMaxTitleLength = 120; // code points

// A path to a local file: not empty and not a URL.
bool is_local_path(const JsonValue *value)
{
    return value && value->is_string() && !value->to_string().isEmpty() &&
           !value->to_string().contains(QLatin1String("://"));
}

// A number (never true/false) that is finite, so not an integer beyond 64 bits either.
std::optional<double> finite_number(const JsonValue *value)
{
    if (!value || !value->is_number() || !std::isfinite(value->to_real())) return std::nullopt;
    return value->to_real();
}

// Whitespace as Python's str.isspace() sees it: Qt's notion plus the separators U+001C..U+001F.
bool is_blank(QChar c)
{
    return c.isSpace() || (c.unicode() >= 0x1c && c.unicode() <= 0x1f);
}

// The first `limit` code points: a surrogate pair counts as one and is never split, a lone
// surrogate counts as one.
QString first_code_points(const QString &text, int limit)
{
    qsizetype end = 0;
    for (int count = 0; end < text.size() && count < limit; ++count) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() &&
                          text.at(end + 1).isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

// The text of a playlist element's `id` or `title`: a string unchanged; an integer its decimal
// digits (an integer beyond 64 bits its literal digits); a real its shortest round-trip form
// with at least one fractional digit unless in exponent form (2.0, 2.5, 1e+16); true, false and
// null as "true", "false" and "null"; an array or an object as its compact JSON text without
// spaces ([1,2], {"a":1}).
QString scene_text(const JsonValue &value)
{
    return value.is_string() ? value.to_string() : QString::fromLatin1(write_json_compact(value));
}

QList<SceneRecord> playlist_from(const JsonValue *value)
{
    QList<SceneRecord> scenes;
    if (!value || !value->is_array()) return scenes;
    for (const JsonValue &element : value->elements()) {
        if (!element.is_object()) continue;
        const JsonValue *file = element.find(QStringLiteral("file"));
        if (!is_local_path(file)) continue;
        const JsonValue *id = element.find(QStringLiteral("id"));
        const JsonValue *title = element.find(QStringLiteral("title"));
        scenes.append({id ? scene_text(*id) : QString::number(scenes.size()),
                       title ? scene_text(*title) : kDefaultSceneTitle, file->to_string()});
    }
    return scenes;
}

std::optional<QList<double>> ghost_entries_from(const JsonValue *value)
{
    if (!value || !value->is_array() || value->elements().empty()) return std::nullopt;
    QList<double> entries;
    for (const JsonValue &element : value->elements()) {
        const std::optional<double> entry = finite_number(&element);
        if (!entry || *entry <= 0 || *entry > 3600) return std::nullopt;
        entries.append(*entry);
    }
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    return entries;
}

std::optional<QString> show_title_from(const JsonValue *value)
{
    if (!value || !value->is_string()) return std::nullopt;
    // The kept part must itself be visible: a title whose first visible character lies past
    // the cut would otherwise become a blank title that reads back as the default after a save.
    const QString kept = first_code_points(value->to_string(), kMaxTitleLength);
    if (std::all_of(kept.begin(), kept.end(), is_blank)) return std::nullopt;
    return kept;
}

JsonValue reals(const QList<double> &values)
{
    JsonValue array = JsonValue::array();
    for (double value : values)
        array.append(JsonValue(value));
    return array;
}

} // namespace

bool SettingsRecord::operator==(const SettingsRecord &other) const
{
    return video_file == other.video_file && screen_index == other.screen_index &&
           playlist == other.playlist && mode == other.mode && ghost_file == other.ghost_file &&
           ghost_gap_seconds == other.ghost_gap_seconds && playback_rate == other.playback_rate &&
           ghost_entries_seconds == other.ghost_entries_seconds && show_title == other.show_title;
}

SettingsRecord settings_from(const QString &path)
{
    const std::optional<QByteArray> content = read_regular_file(path, kMaxSettingsBytes);
    return content ? settings_from_bytes(*content) : SettingsRecord();
}

SettingsRecord settings_from_bytes(const QByteArray &content)
{
    const std::optional<JsonValue> document = parse_json(content);
    const JsonValue empty = JsonValue::object();
    const JsonValue &root = document && document->is_object() ? *document : empty;
    const auto key = [&root](const char *name) { return root.find(QLatin1String(name)); };

    SettingsRecord record;
    if (const JsonValue *value = key("video_file"); is_local_path(value))
        record.video_file = value->to_string();
    if (const JsonValue *value = key("screen_index");
        value && value->is_integer() && !value->is_oversized() && value->to_integer() >= 0)
        record.screen_index = value->to_integer();
    record.playlist = playlist_from(key("playlist"));
    if (const JsonValue *value = key("mode"); value && value->is_string()) {
        const QString &mode = value->to_string();
        if (mode == QLatin1String("playlist") || mode == QLatin1String("continuous_overlay") ||
            mode == QLatin1String("precomposed"))
            record.mode = mode;
    }
    if (const JsonValue *value = key("ghost_file"); is_local_path(value))
        record.ghost_file = value->to_string();
    if (const JsonValue *value = key("ghost_gap_seconds")) {
        const std::optional<double> gap = finite_number(value);
        if (gap && *gap >= 1 && *gap <= 3600) record.ghost_gap_seconds = *value;
    }
    if (const std::optional<double> rate = finite_number(key("playback_rate"));
        rate && *rate >= 0.1 && *rate <= 2)
        record.playback_rate = *rate;
    if (const auto entries = ghost_entries_from(key("ghost_entries_seconds")))
        record.ghost_entries_seconds = *entries;
    if (const auto title = show_title_from(key("show_title"))) record.show_title = *title;
    return record;
}

JsonValue settings_json(const SettingsRecord &record)
{
    JsonValue playlist = JsonValue::array();
    for (const SceneRecord &scene : record.playlist) {
        JsonValue element = JsonValue::object();
        element.set(QStringLiteral("id"), scene.id);
        element.set(QStringLiteral("title"), scene.title);
        element.set(QStringLiteral("file"), scene.file);
        playlist.append(std::move(element));
    }
    JsonValue json = JsonValue::object();
    json.set(QStringLiteral("video_file"), record.video_file);
    json.set(QStringLiteral("screen_index"),
             record.screen_index ? JsonValue(*record.screen_index) : JsonValue());
    json.set(QStringLiteral("playlist"), std::move(playlist));
    json.set(QStringLiteral("mode"), record.mode);
    json.set(QStringLiteral("ghost_file"), record.ghost_file);
    json.set(QStringLiteral("ghost_gap_seconds"), record.ghost_gap_seconds);
    json.set(QStringLiteral("playback_rate"), record.playback_rate);
    json.set(QStringLiteral("ghost_entries_seconds"), reals(record.ghost_entries_seconds));
    json.set(QStringLiteral("show_title"), record.show_title);
    return json;
}

SettingsRecord pinned_settings(const SettingsRecord &record)
{
    SettingsRecord pinned = record;
    pinned.video_file = kPinnedVideo;
    pinned.playlist.clear();
    pinned.mode = kPinnedMode;
    pinned.ghost_gap_seconds = JsonValue(qint64(10));
    pinned.playback_rate = 1.0;
    pinned.ghost_entries_seconds = {10.0, 30.0, 50.0};
    pinned.show_title = kPinnedTitle;
    return pinned;
}

// Pins the record given (pinning a pinned record changes nothing), then writes its whole ghost
// entries as integers.
QByteArray pinned_settings_text(const SettingsRecord &record)
{
    const SettingsRecord pinned = pinned_settings(record);
    JsonValue entries = JsonValue::array();
    for (double entry : pinned.ghost_entries_seconds)
        entries.append(JsonValue(qint64(entry)));
    JsonValue json = settings_json(pinned);
    json.set(QStringLiteral("ghost_entries_seconds"), std::move(entries));
    return write_json(json);
}

bool write_pinned_settings(const QString &path, QString *error)
{
    QString reason;
    if (write_file_replacing(path, pinned_settings_text(settings_from(path)), &reason)) return true;
    if (error)
        *error = QStringLiteral("cannot write settings file %1: %2")
                     .arg(QDir::toNativeSeparators(path), reason);
    return false;
}

bool save_settings_file(const QString &path, const SettingsRecord &record)
{
    return write_file_replacing(path, write_json(settings_json(record), true));
}
