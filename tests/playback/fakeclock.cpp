#include "fakeclock.h"

#include <QObject>

#include <algorithm>

void FakeClock::after(qint64 delay_ms, QObject *context, std::function<void()> task)
{
    after_us(std::max<qint64>(0, delay_ms) * 1000, context, std::move(task));
}

void FakeClock::after_us(qint64 delay_us, QObject *context, std::function<void()> task)
{
    _tasks.emplace(std::make_pair(_now_us + std::max<qint64>(0, delay_us), _order++),
                   Task{QPointer<QObject>(context), std::move(task)});
}

void FakeClock::run_until(qint64 until_us)
{
    int at_this_time = 0;
    while (!_tasks.empty() && _tasks.begin()->first.first <= until_us) {
        auto first = _tasks.begin();
        if (first->first.first > _now_us) at_this_time = 0;
        if (++at_this_time > kMaxTasksAtOneTime) {
            _runaway = true;
            _tasks.clear();
            break;
        }
        _now_us = std::max(_now_us, first->first.first);
        Task task = std::move(first->second);
        _tasks.erase(first);
        if (task.context) task.run();
    }
    _now_us = std::max(_now_us, until_us);
}
