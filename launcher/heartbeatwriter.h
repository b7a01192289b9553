// Writes the heartbeat file on a thread of its own, so that a write that waits never holds up
// the picture.
#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// Writing status.json can wait: the flush to the disk, and on Windows the replace, which another
// process that has the file open (a monitoring script reading it) refuses, and which is tried
// again for about a second (replace_file()). Done on the GUI thread, each such wait would stand
// the picture still. This writer hands every record to a thread of its own instead: submit()
// never waits. One write runs at a time; a record submitted while one is running waits, and a
// newer one replaces it (only the newest state matters). A write that fails is not tried again:
// the next record is the next try.
class HeartbeatWriter
{
public:
    // Writes `bytes` to `path` in one step; false when it failed.
    using Write = std::function<bool(const QString &path, const QByteArray &bytes)>;

    HeartbeatWriter(const QString &path, Write write);
    // Lets a running or waiting write finish, then stops the thread.
    ~HeartbeatWriter();
    HeartbeatWriter(const HeartbeatWriter &) = delete;
    HeartbeatWriter &operator=(const HeartbeatWriter &) = delete;

    void submit(const QByteArray &bytes);
    // Waits at most `timeout_ms` until every record submitted so far has been written, has
    // failed or has been replaced; true when it came to that and the last write succeeded.
    bool wait(int timeout_ms);

    int written() const; // writes that succeeded
    int failed() const;  // writes that failed

private:
    void run();

    const QString _path;
    const Write _write;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::optional<QByteArray> _pending;
    bool _stopping = false;
    bool _last_succeeded = true;
    quint64 _submitted = 0;
    quint64 _settled = 0; // written, failed or replaced
    int _written = 0;
    int _failed = 0;
    std::thread _thread;
};
