// ShowController: the phase, the error state, the log lines and the stall watchdog.
#include "playback/showcontroller.h"

#include "playback/showclock.h"
#include "settings/runtimelog.h"

#include <QDir>

#include <algorithm>

QString ShowController::recovered_text(const QString &label, qint64 position_ms)
{
    return QStringLiteral("Bildet sto stille og videoen ble lastet inn på nytt ved %1 s: %2")
        .arg(QString::number(double(position_ms) / 1000.0, 'f', 1), label);
}

QString ShowController::cut_short_text(const QString &label, qint64 end_ms, qint64 length_ms)
{
    return QStringLiteral("Videoen sluttet ved %1 s av %2 s; filen kan være skadet: %3")
        .arg(QString::number(double(end_ms) / 1000.0, 'f', 1),
             QString::number(double(length_ms) / 1000.0, 'f', 1), label);
}

QString ShowController::unsupported_text(const QString &path, const QString &format)
{
    return QStringLiteral("Kunne ikke spille %1: bildeformatet %2 kan ikke vises riktig")
        .arg(QDir::toNativeSeparators(path), format);
}

QString ShowController::resumed_text(const QString &label)
{
    return QStringLiteral("Videoen spilles igjen: ") + label;
}

QString ShowController::changed_text(const QString &label)
{
    return QStringLiteral("Videofilen ble endret mens den ble spilt: ") + label;
}

QString ShowController::taken_up_text(const QString &label)
{
    return QStringLiteral("Ny versjon av videofilen tatt i bruk: ") + label;
}

QString ShowController::backend_error_text(QMediaPlayer::Error code, const QString &path,
                                           const QString &reason)
{
    const QString what = code == QMediaPlayer::ResourceError ||
                                 code == QMediaPlayer::AccessDeniedError
                             ? QStringLiteral("Kunne ikke åpne videofilen: ")
                             : QStringLiteral("Kunne ikke spille videofilen: ");
    const QString text = what + QDir::toNativeSeparators(path);
    return reason.isEmpty() ? text : text + QStringLiteral(" (") + reason + QLatin1Char(')');
}

QString ShowController::stalled_text(const QString &label)
{
    return QStringLiteral("Bildet står stille: ") + label;
}

void ShowController::set_phase(Phase phase)
{
    if (_phase == phase) return;
    _phase = phase;
    emit phase_changed(_phase);
}

void ShowController::log(const QString &text)
{
    if (_owner) {
        _owner->log(text);
        return;
    }
    append_runtime_log(text);
    emit logged(text);
}

void ShowController::media_error(QMediaPlayer::Error code, const QString &text)
{
    Q_UNUSED(code);
    const Slot *speaking = _opening ? _opening : _current;
    QString reason = text;
    if (reason.isEmpty() && speaking) reason = speaking->deck->error_string();
    if (_options.name_file_in_errors && speaking) {
        const QString named = QStringLiteral("Kunne ikke spille ") + speaking->deck->path();
        fail(reason.isEmpty() ? named : named + QStringLiteral(": ") + reason);
        return;
    }
    fail(reason.isEmpty() ? QStringLiteral("Kunne ikke spille videoen.") : reason);
}

void ShowController::fail(const QString &text)
{
    if (_phase == Phase::Closed) return;
    if (_owner) { // a layer's trouble is its show's
        set_phase(Phase::Error);
        halt();
        _owner->fail(text);
        return;
    }
    // A try in the error state that fails again: said once more only when it says something
    // else.
    const bool told = _retrying && text == _error_text;
    _retrying = false;
    _error_text = text;
    set_phase(Phase::Error);
    halt();
    for (ShowController *layer : std::as_const(_layers)) {
        if (layer->_phase == Phase::Closed) continue;
        layer->set_phase(Phase::Error);
        layer->halt();
    }
    if (!told) {
        log(_error_text);
        emit failed(_error_text);
    }
    if (_retries && has_backend()) schedule_retry();
}

void ShowController::schedule_retry()
{
    const int serial = ++_retry_serial;
    const qint64 delay_ms = _retry_delay_ms;
    _retry_delay_ms = std::min(2 * _retry_delay_ms, kMaxRetryMs);
    _clock->after(delay_ms, this, [this, serial] {
        if (serial == _retry_serial) attempt_retry();
    });
}

void ShowController::retry()
{
    if (!in_error() || _phase == Phase::Closed || !_retries || !has_backend()) return;
    _retry_delay_ms = kFirstRetryMs;
    attempt_retry();
}

void ShowController::attempt_retry()
{
    if (!in_error() || _phase == Phase::Closed || _retrying) return;
    // A file that is being written is tried once it has stood still (check_source).
    if (_watch.changing()) {
        schedule_retry();
        return;
    }
    ++_retry_serial;
    _retrying = true;
    // The scene on screen from its start, as a selection plays it; its first frame lifts the
    // error state (recover), a failure leaves it (fail), and so does a first frame that does
    // not come (the stall watchdog).
    load(_scene_index, true);
}

void ShowController::recover()
{
    _retrying = false;
    _error_text.clear();
    _retry_delay_ms = kFirstRetryMs;
    ++_retry_serial;
    for (ShowController *layer : std::as_const(_layers)) {
        if (layer->_phase == Phase::Error) layer->set_phase(Phase::Loading);
    }
    set_phase(_current && _current->deck->playback_state() == QMediaPlayer::PlayingState
                  ? Phase::Playing
                  : Phase::Loading);
    log(resumed_text(label_of(_scene_index)));
    emit recovered();
}

void ShowController::report_to(ShowController *show)
{
    _owner = show;
    show->_layers.append(this);
}

void ShowController::halt()
{
    ++_pass_serial;
    if (_seam == Seam::Ending) _seam = Seam::Running;
    stop_watchdog();
    for (Slot &slot : _slots) {
        if (!slot.deck) continue;
        end_hold(slot);
        slot.deck->shut();
        slot.shut = true;
    }
}

void ShowController::close()
{
    set_phase(Phase::Closed);
    halt();
    for (ShowController *layer : std::as_const(_layers))
        layer->close();
}

// ---- The stall watchdog ----

void ShowController::start_watchdog(bool first_frame)
{
    if (!active() || _intent != Intent::Play) return;
    _watchdog.start(now_ms(), first_frame);
    ++_check_serial;
    schedule_stall_check();
}

void ShowController::stop_watchdog()
{
    _watchdog.stop();
    ++_check_serial;
}

void ShowController::schedule_stall_check()
{
    const int serial = _check_serial;
    _clock->after(kStallCheckMs, this, [this, serial] {
        if (serial != _check_serial) return;
        check_stall();
        if (serial == _check_serial && _watchdog.running()) schedule_stall_check();
    });
}

void ShowController::check_stall()
{
    if (!active() || _intent != Intent::Play || !_current) {
        stop_watchdog();
        return;
    }
    if (!_watchdog.stalled(now_ms())) return;
    stop_watchdog();
    if (_retrying) { // a try in the error state whose first frame did not come
        fail(_error_text);
        return;
    }
    const QString label = _current->deck->label();
    if (!_budget.spend(now_ms())) {
        fail(stalled_text(label));
        return;
    }
    // Reload the file on screen and resume where the picture stopped; at the end, from the
    // start.
    const qint64 resume_ms = _last_frame_end_us / 1000;
    end_hold(*_current);
    _current->end_owed_until_us = -1;
    const QString problem = open_deck(*_current, _scene_index, _current->deck->path(), nullptr);
    if (!problem.isEmpty()) {
        fail(problem);
        return;
    }
    log(recovered_text(label, resume_ms));
    if (!active()) return; // the deck reported an error while the source was set
    new_pass();
    _policy.reset(_current->deck->length_us(), _current->deck->media().frame_duration_us);
    _last_frame_end_us = 0;
    _cut_short_logged = false;
    if (resume_ms > 0)
        place(*_current, _policy.jump_target(resume_ms, _current->deck->media().frame_duration_us));
    _current->deck->play();
    start_watchdog(true);
}
