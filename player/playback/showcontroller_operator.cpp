// What the operator's keys and the self-test ask of the show: scene moves, jumps, pause and
// play. A jump goes through the deck's seek, which pauses before it sets the position.
#include "playback/showcontroller.h"

#include "media/deck.h"

#include <QTimer>

void ShowController::apply(const SceneCursor::Move &move)
{
    switch (move.kind) {
    case SceneCursor::Move::Kind::None:
        break;
    case SceneCursor::Move::Kind::Position:
        jump(move.position_ms);
        break;
    case SceneCursor::Move::Kind::Scene:
        select_scene(move.scene);
        break;
    }
}

void ShowController::next()
{
    if (in_error() || !_player) return;
    apply(_cursor.next(_current->position_ms()));
}

void ShowController::previous()
{
    if (in_error() || !_player) return;
    apply(_cursor.previous(_current->position_ms()));
}

void ShowController::number(int index)
{
    if (in_error()) return;
    apply(_cursor.number(index));
}

void ShowController::restart()
{
    if (in_error()) return;
    jump(0);
}

void ShowController::jump(qint64 position_ms)
{
    if (_closing || _halted || in_error() || !_current) return;
    _wanted_playing = true;
    _held = false;
    _advance_pending = false;
    ++_pass_serial;
    _policy.started();
    _awaiting_first_frame = true;
    _cover_until_us = -1;
    _play_due_us = -1;
    const qint64 target = _policy.jump_target(position_ms, _current->frame_us());
    _current->seek(target);
    _current->play();
    start_watchdog(true);
    emit jumped(target);
}

void ShowController::start_pass()
{
    jump(0);
}

void ShowController::play()
{
    _wanted_playing = true;
    _held = false;
    if (_halted || !_current) return;
    start_deck();
    start_watchdog(_awaiting_first_frame);
}

void ShowController::start_deck()
{
    if (_cover_until_us < 0) {
        _current->play();
        return;
    }
    // Under its cover: the deck plays when the cover has had its time, early by what a play
    // takes here, as the backend shows the next frame as soon as it plays.
    const qint64 wait_ms =
        std::max<qint64>(0, _cover_until_us - _seam.play_lead_us(_cover_us) - now_us() + 500) /
        1000;
    const qint64 due_us = now_us() + wait_ms * 1000;
    const int serial = _pass_serial;
    QTimer::singleShot(int(wait_ms), Qt::PreciseTimer, this, [this, serial, due_us] {
        if (serial != _pass_serial || !_wanted_playing || _halted) return;
        _cover_until_us = -1;
        _play_due_us = due_us;
        _current->play();
    });
}

void ShowController::pause()
{
    _wanted_playing = false;
    _held = true;
    _watchdog.stop();
    _check->stop();
    if (!_halted && _current) _current->pause();
}

void ShowController::pause_resume()
{
    if (in_error() || !_player) return;
    if (_player->playbackState() == QMediaPlayer::PlayingState)
        pause();
    else
        play();
}
