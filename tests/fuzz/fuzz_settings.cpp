// libFuzzer target: any bytes give a valid settings record, and writing then reading is a
// fixed point for the record, the pinned text and the JSON value itself.
#include "settings/json.h"
#include "settings/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_settings: %s\n", what);
        std::abort();
    }
}

bool is_local_path(const QString &path)
{
    return !path.isEmpty() && !path.contains(QLatin1String("://"));
}

bool in_range(double value, double low, double high)
{
    return std::isfinite(value) && value >= low && value <= high;
}

int code_points(const QString &text)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count)
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
    return count;
}

// Every key satisfies its rule.
bool record_is_valid(const SettingsRecord &record)
{
    if (!is_local_path(record.video_file) || !is_local_path(record.ghost_file)) return false;
    if (record.screen_index && *record.screen_index < 0) return false;
    for (const SceneRecord &scene : record.playlist)
        if (!is_local_path(scene.file)) return false;
    if (record.mode != QLatin1String("playlist") &&
        record.mode != QLatin1String("continuous_overlay") &&
        record.mode != QLatin1String("precomposed"))
        return false;
    const JsonValue &gap = record.ghost_gap_seconds;
    if (!gap.is_number() || gap.is_oversized() || !in_range(gap.to_real(), 1, 3600)) return false;
    if (!in_range(record.playback_rate, 0.1, 2)) return false;
    const QList<double> &entries = record.ghost_entries_seconds;
    if (entries.isEmpty()) return false;
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (!in_range(entries[i], 0, 3600) || entries[i] == 0 ||
            (i > 0 && entries[i - 1] >= entries[i]))
            return false;
    const QString &title = record.show_title;
    const bool visible = std::any_of(title.begin(), title.end(), [](QChar c) {
        return !c.isSpace() && !(c.unicode() >= 0x1c && c.unicode() <= 0x1f);
    });
    return visible && code_points(title) <= 120;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    const SettingsRecord record = settings_from_bytes(bytes);
    check(record_is_valid(record), "record breaks a rule");
    check(settings_from_bytes(write_json(settings_json(record))) == record,
          "saved record reads back differently");
    check(settings_from_bytes(write_json(settings_json(record), true)) == record,
          "saved record with line ending reads back differently");
    const SettingsRecord pinned = pinned_settings(record);
    check(record_is_valid(pinned), "pinned record breaks a rule");
    check(settings_from_bytes(pinned_settings_text(record)) == pinned,
          "pinned text reads back differently");

    if (const std::optional<JsonValue> value = parse_json(bytes)) {
        const std::optional<JsonValue> pretty = parse_json(write_json(*value));
        check(pretty && *pretty == *value, "written JSON reads back differently");
        const std::optional<JsonValue> compact = parse_json(write_json_compact(*value));
        check(compact && *compact == *value, "compact JSON reads back differently");
    }
    return 0;
}
