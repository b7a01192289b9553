#include "playback/scenecursor.h"

#include <cmath>
#include <utility>

SceneCursor::SceneCursor(int scene_count, bool precomposed, QList<qint64> ghost_entries_ms)
    : _count(qMax(1, scene_count)), _precomposed(precomposed), _entries(std::move(ghost_entries_ms))
{
}

QList<qint64> SceneCursor::entries_ms(const QList<double> &seconds)
{
    QList<qint64> entries;
    for (double value : seconds)
        entries.append(std::llrint(value * 1000.0)); // the default rounding: ties to even
    return entries;
}

int SceneCursor::wrapped(int index) const
{
    return ((index % _count) + _count) % _count;
}

SceneCursor::Move SceneCursor::next(qint64 position_ms) const
{
    if (!_precomposed) return Move::to_scene(wrapped(_index + 1));
    if (_entries.isEmpty()) return Move::none();
    for (qint64 entry : _entries) {
        if (entry > position_ms + kNearEntryMs) return Move::position(entry);
    }
    return Move::position(_entries.first());
}

SceneCursor::Move SceneCursor::previous(qint64 position_ms) const
{
    if (!_precomposed) return Move::to_scene(wrapped(_index - 1));
    if (_entries.isEmpty()) return Move::none();
    qint64 target = _entries.last();
    for (qint64 entry : _entries) {
        if (entry < position_ms - kNearEntryMs) target = entry; // ascending: the last one wins
    }
    return Move::position(target);
}

SceneCursor::Move SceneCursor::number(int index) const
{
    if (!_precomposed) return index >= 0 && index < _count ? Move::to_scene(index) : Move::none();
    if (index == 0) return Move::position(0);
    if (index == 1 && !_entries.isEmpty()) return Move::position(_entries.first());
    return Move::none();
}
