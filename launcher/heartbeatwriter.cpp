#include "heartbeatwriter.h"

#include <chrono>
#include <utility>

HeartbeatWriter::HeartbeatWriter(const QString &path, Write write)
    : _path(path), _write(std::move(write)), _thread([this] { run(); })
{
}

HeartbeatWriter::~HeartbeatWriter()
{
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _changed.notify_all();
    _thread.join();
}

void HeartbeatWriter::submit(const QByteArray &bytes)
{
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_pending) ++_settled; // replaced before its turn
        _pending = bytes;
        ++_submitted;
    }
    _changed.notify_all();
}

bool HeartbeatWriter::wait(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(_mutex);
    const bool settled = _changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                           [this] { return _settled == _submitted; });
    return settled && _last_succeeded;
}

int HeartbeatWriter::written() const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return _written;
}

int HeartbeatWriter::failed() const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return _failed;
}

void HeartbeatWriter::run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _changed.wait(lock, [this] { return _pending || _stopping; });
        if (!_pending) return; // stopping, and nothing left to write
        const QByteArray bytes = std::move(*_pending);
        _pending.reset();
        lock.unlock();
        const bool succeeded = _write(_path, bytes);
        lock.lock();
        _last_succeeded = succeeded;
        ++(succeeded ? _written : _failed);
        ++_settled;
        _changed.notify_all();
    }
}
