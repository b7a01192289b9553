// The clock of the program's own build of Qt's FFmpeg backend (backend/patches/steady-clock.patch):
// the patched qffmpegclock.cpp itself, driven as the renderers drive it. Time is the machine's
// steady clock; every check brackets it with readings taken before and after, so none depends
// on how fast the machine is.
#include "qffmpegclock_p.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <cmath>

using QFFmpeg::Clock;
using QFFmpeg::ClockController;

namespace {

// A renderer's clock: reports the time of what it has just played.
class RendererClock : public Clock
{
public:
    RendererClock(ClockController *controller, Type type) : Clock(controller), _type(type) {}
    Type type() const override { return _type; }
    qint64 played(qint64 time) { return timeUpdated(time); }

private:
    Type _type;
};

// Nanoseconds on the steady clock since the start of the test.
class Wall
{
public:
    Wall() { _timer.start(); }
    qint64 now() const { return _timer.nsecsElapsed(); }

private:
    QElapsedTimer _timer;
};

// [low, high] of the media time in microseconds that `rate` gives between two wall-clock
// spans in nanoseconds, with a microsecond of rounding either way.
struct Span
{
    qint64 low;
    qint64 high;
};
Span media_span(qint64 shortest_ns, qint64 longest_ns, double rate)
{
    return {qint64(std::floor(shortest_ns / 1000.0 * rate)) - 1,
            qint64(std::ceil(longest_ns / 1000.0 * rate)) + 1};
}

constexpr qint64 kSecond = 1000000;
constexpr qint64 kFrame = 40000; // 25 fps

} // namespace

class TestBackendClock : public QObject
{
    Q_OBJECT

private slots:
    void holds_until_the_first_frame_after_play_or_seek();
    void keeps_running_through_late_frames_data();
    void keeps_running_through_late_frames();
    void re_anchors_on_a_frame_far_off_data();
    void re_anchors_on_a_frame_far_off();
    void pause_stops_at_the_frame_on_screen();
    void waits_for_a_frame_data();
    void waits_for_a_frame();
    void audio_master_sets_the_time_at_each_report();
};

void TestBackendClock::holds_until_the_first_frame_after_play_or_seek()
{
    ClockController controller;
    RendererClock video(&controller, Clock::SystemClock);
    QVERIFY(video.isMaster());
    Wall wall;

    controller.syncTo(5 * kSecond);
    controller.setPaused(false);
    QThread::msleep(20);
    // Playing, but no frame shown yet: the decoder may take its time after a seek.
    QCOMPARE(controller.currentTime(), 5 * kSecond);
    QCOMPARE(video.seekTime(), 5 * kSecond);
    QVERIFY(!video.isAnchored());

    const qint64 before = wall.now();
    QCOMPARE(video.played(5 * kSecond + 1000), 5 * kSecond + 1000);
    const qint64 after = wall.now();
    QVERIFY(video.isAnchored());
    QThread::msleep(20);
    const qint64 read_before = wall.now();
    const qint64 time = controller.currentTime();
    const qint64 read_after = wall.now();
    const Span span = media_span(read_before - after, read_after - before, 1.0);
    QVERIFY2(time - (5 * kSecond + 1000) >= span.low && time - (5 * kSecond + 1000) <= span.high,
             qPrintable(QStringLiteral("%1 us after the anchor, expected %2 to %3")
                            .arg(time - (5 * kSecond + 1000))
                            .arg(span.low)
                            .arg(span.high)));

    // A seek while playing: the clock stands at the new time until its first frame.
    controller.syncTo(2 * kSecond);
    QThread::msleep(20);
    QCOMPARE(controller.currentTime(), 2 * kSecond);
    QVERIFY(!video.isAnchored());
    QCOMPARE(video.played(2 * kSecond), 2 * kSecond);
    QVERIFY(video.isAnchored());
}

void TestBackendClock::keeps_running_through_late_frames_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("late"); // how late each frame is shown, in wall time
    QTest::newRow("normal speed, frames 2 ms late") << 1.0 << qint64(2000);
    QTest::newRow("normal speed, frames 150 ms late") << 1.0 << qint64(150000);
    QTest::newRow("half speed, frames 30 ms late") << 0.5 << qint64(30000);
    QTest::newRow("double speed, frames 30 ms late") << 2.0 << qint64(30000);
}

void TestBackendClock::keeps_running_through_late_frames()
{
    // Frames shown a little late do not hold the clock back: it runs from its anchor, so the
    // time it takes to hand each frame over never adds up.
    QFETCH(double, rate);
    QFETCH(qint64, late);
    ClockController controller;
    RendererClock video(&controller, Clock::SystemClock);
    controller.setPlaybackRate(float(rate));
    controller.setPaused(false);
    Wall wall;

    const qint64 before = wall.now();
    video.played(0);
    const qint64 after = wall.now();
    for (int frame = 0; frame < 10; ++frame) {
        QThread::msleep(5);
        // The frame shown now is the one whose time was `late` ago.
        const qint64 shown = controller.currentTime() - qint64(late * rate);
        const qint64 reported = video.played(shown);
        QVERIFY2(reported > shown, "a late frame re-anchored the clock");
    }
    const qint64 read_before = wall.now();
    const qint64 time = controller.currentTime();
    const qint64 read_after = wall.now();
    const Span span = media_span(read_before - after, read_after - before, rate);
    QVERIFY2(time >= span.low && time <= span.high,
             qPrintable(QStringLiteral("media time %1 us after 10 late frames, expected %2 to %3")
                            .arg(time)
                            .arg(span.low)
                            .arg(span.high)));
}

void TestBackendClock::re_anchors_on_a_frame_far_off_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("offset"); // the frame's time minus the clock's, in media time
    QTest::addColumn<bool>("re_anchors");
    // A machine that stood still: the frame comes 500 ms late. Racing through the frames it
    // missed would show as a fast-forward.
    QTest::newRow("500 ms late") << 1.0 << qint64(-500000) << true;
    QTest::newRow("500 ms early") << 1.0 << qint64(500000) << true;
    // A few frames late: the renderer catches up and the time is kept.
    QTest::newRow("120 ms late") << 1.0 << qint64(-120000) << false;
    QTest::newRow("40 ms early") << 1.0 << qint64(40000) << false;
    // Lateness counts in wall time: 400 ms of media at double speed are 200 ms, at half speed
    // 800 ms.
    QTest::newRow("double speed, 400 ms of media late") << 2.0 << qint64(-400000) << false;
    QTest::newRow("double speed, 1 s of media late") << 2.0 << qint64(-1000000) << true;
    QTest::newRow("half speed, 80 ms of media late") << 0.5 << qint64(-80000) << false;
    QTest::newRow("half speed, 400 ms of media late") << 0.5 << qint64(-400000) << true;
}

void TestBackendClock::re_anchors_on_a_frame_far_off()
{
    QFETCH(double, rate);
    QFETCH(qint64, offset);
    QFETCH(bool, re_anchors);
    ClockController controller;
    RendererClock video(&controller, Clock::SystemClock);
    controller.setPlaybackRate(float(rate));
    controller.syncTo(10 * kSecond);
    controller.setPaused(false);
    video.played(10 * kSecond);
    QThread::msleep(10);

    const qint64 clock_before = controller.currentTime();
    const qint64 frame = clock_before + offset;
    const qint64 reported = video.played(frame);
    const qint64 clock_after = controller.currentTime();
    if (re_anchors) {
        // The frame is the new anchor: the clock goes on from its time.
        QCOMPARE(reported, frame);
        QVERIFY2(clock_after >= frame && clock_after < frame + (offset > 0 ? offset : -offset),
                 qPrintable(QString::number(clock_after - frame)));
    } else {
        // The clock is left as it runs.
        QVERIFY2(reported >= clock_before && reported <= clock_after,
                 qPrintable(QStringLiteral("%1 not in %2 to %3")
                                .arg(reported)
                                .arg(clock_before)
                                .arg(clock_after)));
    }
}

void TestBackendClock::pause_stops_at_the_frame_on_screen()
{
    ClockController controller;
    RendererClock video(&controller, Clock::SystemClock);
    controller.setPaused(false);
    video.played(0);
    QThread::msleep(30);
    // The frame on screen is 20 ms behind the running clock when the pause comes.
    const qint64 shown = controller.currentTime() - 20000;
    video.played(shown);
    controller.setPaused(true);

    // Paused, the clock and the position stand at the picture on screen, and the next frame
    // (20 ms ahead of the running clock) is not taken as past.
    QCOMPARE(controller.currentTime(), shown);
    QCOMPARE(video.seekTime(), shown);
    QVERIFY(!video.isAnchored());
    QThread::msleep(20);
    QCOMPARE(controller.currentTime(), shown);
    QCOMPARE(video.usecsTo(controller.currentTime(), shown + kFrame), qint64(-1));

    // A frame stepped while paused sets the time.
    QCOMPARE(video.played(shown + kFrame), shown + kFrame);
    QCOMPARE(controller.currentTime(), shown + kFrame);

    // Resumed, the clock stands until the next frame is shown, and runs from it.
    controller.setPaused(false);
    QThread::msleep(20);
    QCOMPARE(controller.currentTime(), shown + kFrame);
    QCOMPARE(video.played(shown + 2 * kFrame), shown + 2 * kFrame);
    QVERIFY(video.isAnchored());
    QThread::msleep(5);
    QVERIFY(controller.currentTime() > shown + 2 * kFrame);
}

void TestBackendClock::waits_for_a_frame_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("ahead"); // the frame's time minus the clock's
    QTest::addColumn<qint64>("wait");
    QTest::newRow("one frame ahead") << 1.0 << kFrame << kFrame;
    QTest::newRow("one frame ahead, double speed") << 2.0 << kFrame << kFrame / 2;
    QTest::newRow("one frame ahead, quarter speed") << 0.25 << kFrame << 4 * kFrame;
    QTest::newRow("a microsecond ahead") << 1.0 << qint64(1) << qint64(1);
    QTest::newRow("past") << 1.0 << -kFrame << qint64(0);
}

void TestBackendClock::waits_for_a_frame()
{
    // The wait for a frame, in microseconds: nothing of it is rounded to milliseconds.
    QFETCH(double, rate);
    QFETCH(qint64, ahead);
    QFETCH(qint64, wait);
    ClockController controller;
    RendererClock video(&controller, Clock::SystemClock);
    controller.setPlaybackRate(float(rate));
    controller.setPaused(false);
    QCOMPARE(video.usecsTo(3 * kSecond, 3 * kSecond + ahead), wait);
}

void TestBackendClock::audio_master_sets_the_time_at_each_report()
{
    ClockController controller;
    RendererClock audio(&controller, Clock::AudioClock);
    RendererClock video(&controller, Clock::SystemClock);
    QVERIFY(audio.isMaster());
    QVERIFY(!video.isMaster());
    controller.setPaused(false);
    Wall wall;

    // The audio device's position is the time, also when it lags the wall clock.
    QCOMPARE(audio.played(kSecond), kSecond);
    QThread::msleep(20);
    const qint64 before = wall.now();
    QCOMPARE(audio.played(kSecond + 10000), kSecond + 10000);
    // The video follows it and sets nothing.
    const qint64 followed = video.played(0);
    const qint64 read_after = wall.now();
    const Span span = media_span(0, read_after - before, 1.0);
    const qint64 since = followed - (kSecond + 10000);
    QVERIFY2(since >= span.low && since <= span.high, qPrintable(QString::number(since)));
}

QTEST_GUILESS_MAIN(TestBackendClock)
#include "tst_backend_clock.moc"
