// Where the operator's keys lead, decided without any player: ghost-entry jumps in a
// precomposed show, scene changes in a playlist, and the wrap at either end.
#pragma once

#include <QList>
#include <QtGlobal>

class SceneCursor
{
public:
    // What a key asks for: nothing, a position in the scene on screen, or another scene.
    struct Move
    {
        enum class Kind { None, Position, Scene };
        Kind kind = Kind::None;
        qint64 position_ms = 0;
        int scene = 0;

        static Move none() { return {}; }
        static Move position(qint64 ms) { return {Kind::Position, ms, 0}; }
        static Move to_scene(int index) { return {Kind::Scene, 0, index}; }
        bool operator==(const Move &other) const
        {
            return kind == other.kind && position_ms == other.position_ms && scene == other.scene;
        }
    };

    // A jump this close to an entry counts as standing on it: N and P step over it.
    static constexpr qint64 kNearEntryMs = 100;

    // `scene_count` at least 1; the entries ascending (a precomposed show has at least one).
    SceneCursor(int scene_count, bool precomposed, QList<qint64> ghost_entries_ms);

    // The ghost entries in milliseconds: each of `seconds` times 1000, rounded half to even.
    static QList<qint64> entries_ms(const QList<double> &seconds);

    int count() const { return _count; }
    bool precomposed() const { return _precomposed; }
    const QList<qint64> &ghost_entries_ms() const { return _entries; }
    int index() const { return _index; }
    // `index` modulo the number of scenes, never negative (-1 is the last scene).
    int wrapped(int index) const;
    void set_index(int index) { _index = wrapped(index); }
    // The scene that follows the one on screen (the first after the last).
    int following() const { return wrapped(_index + 1); }

    // N and P from `position_ms`: the next entry beyond it (the first one after the last), the
    // last entry before it (the last one before the first); in a playlist the next or previous
    // scene.
    Move next(qint64 position_ms) const;
    Move previous(qint64 position_ms) const;
    // The keys 1, 2, 3 (index 0, 1, 2): the start and the first entry of a precomposed show,
    // or that scene of a playlist when it has one.
    Move number(int index) const;

private:
    int _count;
    bool _precomposed;
    QList<qint64> _entries;
    int _index = 0;
};
