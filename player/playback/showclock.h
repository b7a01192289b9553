// The show controller's sense of time: a steady clock and single-shot timers on the GUI
// thread. The controller's tests put a made-up clock here that runs only when they advance it.
#pragma once

#include <QtGlobal>

#include <functional>

class QObject;

class ShowClock
{
public:
    virtual ~ShowClock() = default;

    // Microseconds on a steady clock.
    virtual qint64 now_us() const = 0;
    // Runs `task` once, `delay_ms` from now (never earlier), on the GUI thread, unless `context`
    // is gone by then.
    virtual void after(qint64 delay_ms, QObject *context, std::function<void()> task) = 0;
};

// The real clock: QElapsedTimer, and QTimer's precise single-shot timers.
class SteadyClock : public ShowClock
{
public:
    SteadyClock();
    qint64 now_us() const override;
    void after(qint64 delay_ms, QObject *context, std::function<void()> task) override;

private:
    qint64 _start_ns;
};
