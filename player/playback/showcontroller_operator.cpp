// What the operator's keys and the self-test ask of the show: scene moves, jumps, pause and
// play. A jump pauses the deck on screen, sets its position and plays (see place()).
#include "playback/showcontroller.h"

#include "playback/showclock.h"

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
    if (in_error() || !_current) return;
    apply(_cursor.next(_current->deck->position_ms()));
}

void ShowController::previous()
{
    if (in_error() || !_current) return;
    apply(_cursor.previous(_current->deck->position_ms()));
}

void ShowController::number(int index)
{
    if (in_error()) return;
    apply(_cursor.number(index));
}

void ShowController::restart()
{
    if (in_error()) {
        retry();
        return;
    }
    jump(0);
}

void ShowController::jump(qint64 position_ms)
{
    if (!active() || !_current) return;
    _intent = Intent::Play;
    new_pass();
    _policy.started();
    const qint64 target =
        _policy.jump_target(position_ms, _current->deck->media().frame_duration_us);
    place(*_current, target);
    _current->deck->play();
    start_watchdog(true);
    emit jumped(target);
}

void ShowController::start_pass()
{
    jump(0);
}

void ShowController::play()
{
    _intent = Intent::Play;
    if (!active() || !_current) return;
    start_deck();
    start_watchdog(_seam == Seam::Starting);
}

void ShowController::start_deck()
{
    if (_seam != Seam::Covered) {
        _current->deck->play();
        return;
    }
    // Under its cover: the deck plays when the cover has had its time, early by what a play
    // takes here, as the backend shows the next frame as soon as it plays.
    const qint64 wait_ms =
        std::max<qint64>(0, _cover_until_us - _seam_timing.play_lead_us(_cover_us) - now_us() +
                                500) /
        1000;
    const qint64 due_us = now_us() + wait_ms * 1000;
    const int serial = _pass_serial;
    _clock->after(wait_ms, this, [this, serial, due_us] {
        if (serial != _pass_serial || _intent != Intent::Play || !active()) return;
        if (_seam == Seam::Covered) _seam = Seam::Running;
        _cover_until_us = -1;
        _play_due_us = due_us;
        _current->deck->play();
    });
}

void ShowController::pause()
{
    _intent = Intent::Hold;
    stop_watchdog();
    if (active() && _current) _current->deck->pause();
}

void ShowController::pause_resume()
{
    if (in_error() || !_current) return;
    if (_current->deck->playback_state() == QMediaPlayer::PlayingState)
        pause();
    else
        play();
}
