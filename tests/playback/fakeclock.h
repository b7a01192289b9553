// A made-up clock for the show controller's tests: time stands still until the test advances
// it, and every task runs at its due time, in order.
#pragma once

#include "playback/showclock.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

class FakeClock : public ShowClock
{
public:
    qint64 now_us() const override { return _now_us; }
    void after(qint64 delay_ms, QObject *context, std::function<void()> task) override;
    // The same in microseconds, for the fake decks' own events.
    void after_us(qint64 delay_us, QObject *context, std::function<void()> task);

    // Runs every task due until `until_us`, earliest first (tasks due at the same time in the
    // order they were given), with the clock at each task's time while it runs; then stands
    // at `until_us`.
    void run_until(qint64 until_us);
    void advance_ms(qint64 ms) { run_until(_now_us + ms * 1000); }
    // Whether a run stopped because tasks kept coming without time passing (a loop of notices
    // and answers that would never end).
    bool runaway() const { return _runaway; }

private:
    struct Task
    {
        QPointer<QObject> context;
        std::function<void()> run;
    };
    static constexpr int kMaxTasksAtOneTime = 100000;
    qint64 _now_us = 0;
    bool _runaway = false;
    std::uint64_t _order = 0;
    std::map<std::pair<qint64, std::uint64_t>, Task> _tasks;
};
