// ShowController: the phase, the error state, the log lines and the stall watchdog.
#include "playback/showcontroller.h"

#include "media/deck.h"
#include "settings/runtimelog.h"

#include <QDir>
#include <QTimer>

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

QString ShowController::stalled_text(const QString &label)
{
    return QStringLiteral("Bildet står stille: ") + label;
}

void ShowController::set_phase(const QString &phase)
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
    const Deck *speaking = _opening ? _opening : _current;
    QString reason = text;
    if (reason.isEmpty() && speaking) reason = speaking->player()->errorString();
    if (_options.name_file_in_errors && speaking) {
        const QString named = QStringLiteral("Kunne ikke spille ") + speaking->path();
        fail(reason.isEmpty() ? named : named + QStringLiteral(": ") + reason);
        return;
    }
    fail(reason.isEmpty() ? QStringLiteral("Kunne ikke spille videoen.") : reason);
}

void ShowController::fail(const QString &text)
{
    if (_closing) return;
    if (_owner) { // a layer's trouble is its show's
        halt();
        _owner->fail(text);
        return;
    }
    _error_text = text;
    set_phase(QStringLiteral("ERROR"));
    halt();
    for (ShowController *layer : std::as_const(_layers))
        layer->halt();
    log(_error_text);
    emit failed(_error_text);
}

void ShowController::report_to(ShowController *show)
{
    _owner = show;
    show->_layers.append(this);
}

void ShowController::halt()
{
    _halted = true;
    _advance_pending = false;
    ++_pass_serial;
    _watchdog.stop();
    _check->stop();
    for (Deck *deck : _decks) {
        if (deck) deck->shut();
    }
}

void ShowController::close()
{
    _closing = true;
    halt();
    for (ShowController *layer : std::as_const(_layers))
        layer->close();
    set_phase(QStringLiteral("CLOSED"));
}

void ShowController::start_watchdog(bool first_frame)
{
    if (_halted || !_wanted_playing) return;
    _watchdog.start(now_ms(), first_frame);
    _check->start();
}

void ShowController::check_stall()
{
    if (_halted || !_wanted_playing || !_current) {
        _check->stop();
        return;
    }
    if (!_watchdog.stalled(now_ms())) return;
    _watchdog.stop();
    _check->stop();
    const QString label = _current->label();
    if (!_budget.spend(now_ms())) {
        fail(stalled_text(label));
        return;
    }
    // Reload the file on screen and resume where the picture stopped; at the end, from the
    // start.
    const qint64 resume_ms = _last_frame_end_us / 1000;
    const QString problem = _current->open(_current->path(), label);
    if (!problem.isEmpty()) {
        fail(problem);
        return;
    }
    log(recovered_text(label, resume_ms));
    if (in_error()) return; // the player reported an error while the source was set
    ++_pass_serial;
    _advance_pending = false;
    _policy.reset(_current->length_us());
    _last_frame_end_us = 0;
    _cut_short_logged = false;
    _awaiting_first_frame = true;
    if (resume_ms > 0) _current->seek(_policy.jump_target(resume_ms, _current->frame_us()));
    _current->play();
    start_watchdog(true);
}
