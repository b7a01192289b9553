// The show's heartbeat file: written every ten seconds while the launcher's show runs, in one
// step, with the show's state; the last error and its time once there is one; and written on a
// thread of its own, so that a write that waits or fails never stands the picture still.
#include "packaging/version.h"
#include "settings/fileio.h"
#include "settings/root.h"
#include "statusfile.h"
#include "testsupport.h"
#include "views/spiderplayer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <algorithm>
#include <memory>

using namespace testsupport;

namespace {

const QStringList kKeys{QStringLiteral("version"),     QStringLiteral("time"),
                        QStringLiteral("phase"),       QStringLiteral("scene"),
                        QStringLiteral("position_ms"), QStringLiteral("frames_last_10s"),
                        QStringLiteral("last_error"),  QStringLiteral("last_error_time"),
                        QStringLiteral("uptime_s"),    QStringLiteral("watchdog_recoveries")};

} // namespace

class TestStatusFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void a_running_show_writes_it_every_ten_seconds();
    void an_error_is_in_it_with_its_time();
    void it_counts_the_frames_of_the_last_ten_seconds_data();
    void it_counts_the_frames_of_the_last_ten_seconds();
    void a_refused_write_never_stalls_the_picture_data();
    void a_refused_write_never_stalls_the_picture();

private:
    QTemporaryDir _top;
};

void TestStatusFile::initTestCase()
{
    QVERIFY(_top.isValid());
}

void TestStatusFile::a_running_show_writes_it_every_ten_seconds()
{
    const QString root = _top.filePath(QStringLiteral("inst"));
    QVERIFY(make_installation(root, QDir(bin_folder()).filePath(QStringLiteral("media/veggshow.mp4"))));
    const QString state = _top.filePath(QStringLiteral("state"));
    const QString status = state + QStringLiteral("/Vorlune/status.json");
    QProcess show;
    show.setProcessEnvironment(offscreen_environment(state));
    show.start(QDir(root).filePath(QStringLiteral("Vorlune")), QStringList());
    QVERIFY(show.waitForStarted(10000));

    // Read it as often as a monitor might: every read finds a whole file or none.
    QList<JsonValue> seen;
    QString last_time;
    QElapsedTimer clock;
    clock.start();
    while (seen.size() < 2 && clock.elapsed() < 40000) {
        QTest::qWait(50);
        if (!QFileInfo::exists(status)) continue;
        const std::optional<JsonValue> json = read_json(status);
        QVERIFY2(json, read_file(status).constData());
        const QString time = member(*json, QStringLiteral("time")).to_string();
        if (time != last_time) {
            seen.append(*json);
            last_time = time;
        }
    }
    show.kill();
    show.waitForFinished(10000);
    QCOMPARE(seen.size(), 2);
    for (const JsonValue &json : seen) {
        QCOMPARE(keys_of(json), kKeys);
        QCOMPARE(member(json, QStringLiteral("version")).to_string(), QStringLiteral(VORLUNE_VERSION));
        QCOMPARE(member(json, QStringLiteral("phase")).to_string(), QStringLiteral("PLAYING"));
        QCOMPARE(member(json, QStringLiteral("scene")).to_string(),
                 QStringLiteral("Godkjent original fra 30. oktober"));
        QVERIFY(member(json, QStringLiteral("last_error")).is_null());
        QVERIFY(member(json, QStringLiteral("last_error_time")).is_null());
        QCOMPARE(member(json, QStringLiteral("watchdog_recoveries")).to_integer(), 0);
        // Ten seconds of a 25 fps show, give or take a slow machine.
        const qint64 frames = member(json, QStringLiteral("frames_last_10s")).to_integer();
        QVERIFY2(frames > 100 && frames <= 260, qPrintable(QString::number(frames)));
    }
    const qint64 first = member(seen[0], QStringLiteral("uptime_s")).to_integer();
    const qint64 second = member(seen[1], QStringLiteral("uptime_s")).to_integer();
    QVERIFY2(first >= 9 && first <= 12, qPrintable(QString::number(first)));
    QVERIFY2(second - first >= 9 && second - first <= 11, qPrintable(QString::number(second)));
    QVERIFY(member(seen[1], QStringLiteral("position_ms")).to_integer() > 0);
}

void TestStatusFile::an_error_is_in_it_with_its_time()
{
    ROOT = _top.filePath(QStringLiteral("error-root"));
    QVERIFY(QDir().mkpath(ROOT));
    QFile settings(QDir(ROOT).filePath(QStringLiteral("settings.json")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"mode": "precomposed", "video_file": "missing.mp4", "show_title": "Borte"})");
    settings.close();
    SpiderPlayer window(settings.fileName());
    const QString path = _top.filePath(QStringLiteral("status.json"));
    {
        StatusFile status(&window, path);
        status.write();
        QVERIFY(status.wait_written(5000));
        const std::optional<JsonValue> json = read_json(path);
        QVERIFY(json);
        QCOMPARE(keys_of(*json), kKeys);
        QCOMPARE(member(*json, QStringLiteral("phase")).to_string(), QStringLiteral("ERROR"));
        QCOMPARE(member(*json, QStringLiteral("last_error")).to_string(),
                 QStringLiteral("Fant ikke videofilen: Borte"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"))
                    .match(member(*json, QStringLiteral("last_error_time")).to_string())
                    .hasMatch());
        QCOMPARE(member(*json, QStringLiteral("frames_last_10s")).to_integer(), 0);
        QFile::remove(path);
        // A later error replaces it, with its own time.
        window.media_error(QMediaPlayer::ResourceError, QStringLiteral("Noe annet"));
        status.write();
        QVERIFY(status.wait_written(5000));
        QCOMPARE(member(*read_json(path), QStringLiteral("last_error")).to_string(),
                 QStringLiteral("Noe annet"));
        QFile::remove(path);
    }
    // Its end (the launcher's, after the event loop) writes it once more.
    const std::optional<JsonValue> last = read_json(path);
    QVERIFY(last);
    QCOMPARE(member(*last, QStringLiteral("last_error")).to_string(), QStringLiteral("Noe annet"));
}

void TestStatusFile::it_counts_the_frames_of_the_last_ten_seconds_data()
{
    QTest::addColumn<int>("fps");
    QTest::addColumn<qint64>("shown_ms");   // frames came from 0 until then
    QTest::addColumn<qint64>("quiet_ms");   // then none, until the record
    QTest::addColumn<qint64>("written_at"); // a record written in between (-1: none)
    QTest::addColumn<int>("expected");
    // The beat's timer fired 5 % late: still only the last 10 s (frames from 520 to 10480 ms).
    QTest::newRow("25 fps, the record after 10.5 s")
        << 25 << qint64(10500) << qint64(0) << qint64(-1) << 250;
    // The record before does not begin the count anew.
    QTest::newRow("25 fps, a record at 5 s and one at 10.5 s")
        << 25 << qint64(10500) << qint64(0) << qint64(5000) << 250;
    QTest::newRow("50 fps for 12 s") << 50 << qint64(12000) << qint64(10) << qint64(-1) << 499;
    QTest::newRow("25 fps for 3 s: every frame")
        << 25 << qint64(3000) << qint64(0) << qint64(-1) << 75;
    // The picture stood still for the last 4 s: 4040 to 9960 ms.
    QTest::newRow("25 fps for 10 s, then none for 4 s")
        << 25 << qint64(10000) << qint64(4010) << qint64(-1) << 149;
    QTest::newRow("no frame in the last 10 s")
        << 25 << qint64(5000) << qint64(10010) << qint64(5000) << 0;
}

// Frames come on a clock of the test's own, at a steady rate; the record counts those of the
// 10 s before it, whenever it is made and whatever records came before it.
void TestStatusFile::it_counts_the_frames_of_the_last_ten_seconds()
{
    QFETCH(int, fps);
    QFETCH(qint64, shown_ms);
    QFETCH(qint64, quiet_ms);
    QFETCH(qint64, written_at);
    QFETCH(int, expected);

    ROOT = _top.filePath(QStringLiteral("count-root"));
    QVERIFY(QDir().mkpath(ROOT));
    QFile settings(QDir(ROOT).filePath(QStringLiteral("settings.json")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"mode": "precomposed", "video_file": "missing.mp4"})");
    settings.close();
    SpiderPlayer window(settings.fileName());
    QVideoSink frames;
    qint64 now = 0;
    const QString path = _top.filePath(QStringLiteral("count-status.json"));
    QFile::remove(path);
    StatusFile status(
        &window, &frames, [&now] { return now; }, path,
        [](const QString &file, const QByteArray &bytes) {
            return write_file_replacing(file, bytes);
        },
        3600000);

    const QVideoFrameFormat format(QSize(16, 16), QVideoFrameFormat::Format_ARGB8888);
    for (qint64 k = 0;; ++k) {
        const qint64 at = k * 1000 / fps;
        if (written_at >= 0 && now < written_at && at >= written_at) {
            now = written_at;
            status.write();
        }
        if (at >= shown_ms) break;
        now = at;
        frames.setVideoFrame(QVideoFrame(format)); // a frame of its own: the sink tells each
    }
    now = shown_ms + quiet_ms;
    QCOMPARE(member(status.build(), QStringLiteral("frames_last_10s")).to_integer(), expected);
    status.write();
    QVERIFY(status.wait_written(5000));
    const std::optional<JsonValue> json = read_json(path);
    QVERIFY(json);
    QCOMPARE(member(*json, QStringLiteral("frames_last_10s")).to_integer(), expected);
}

void TestStatusFile::a_refused_write_never_stalls_the_picture_data()
{
    QTest::addColumn<bool>("held");
    // Each attempt waits a second and fails, as a replace that Windows refuses does.
    QTest::newRow("a writer that fails for 2 s") << false;
    // The real writer, and status.json held open without delete sharing by another reader.
    if (FileHolder::supported())
        QTest::newRow("status.json held open for 2 s") << true;
}

// A show plays while its heartbeat, written every 250 ms, can't be written for 2 s. The picture
// keeps coming (no gap over 200 ms between frames reaching the window, which the GUI thread
// hands on), the failures are counted, and the heartbeat resumes afterwards.
void TestStatusFile::a_refused_write_never_stalls_the_picture()
{
    QFETCH(bool, held);
    constexpr qint64 kBlockedFromMs = 1000; // after the heartbeat's start
    constexpr qint64 kBlockedMs = 2000;
    constexpr qint64 kLongestGapMs = 200;

    ROOT = _top.filePath(held ? QStringLiteral("held-root") : QStringLiteral("writer-root"));
    QVERIFY(QDir().mkpath(ROOT));
    QVERIFY(make_clip(QDir(ROOT).filePath(QStringLiteral("clip.mp4")), 1.0));
    QFile settings(QDir(ROOT).filePath(QStringLiteral("settings.json")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"mode": "precomposed", "video_file": "clip.mp4"})");
    settings.close();
    SpiderPlayer window(settings.fileName());
    window.show_player();
    QTRY_COMPARE_WITH_TIMEOUT(window.phase, QStringLiteral("PLAYING"), 30000);
    QVERIFY(window.video);

    QElapsedTimer clock;
    clock.start();
    QList<qint64> frames; // when each frame reached the window, on the GUI thread
    connect(window.video->videoSink(), &QVideoSink::videoFrameChanged, this,
            [&frames, &clock] { frames.append(clock.elapsed()); });
    QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= 10, 30000);

    const QString path = _top.filePath(held ? QStringLiteral("held-status.json")
                                            : QStringLiteral("writer-status.json"));
    const qint64 from = clock.elapsed() + kBlockedFromMs;
    const qint64 to = from + kBlockedMs;
    HeartbeatWriter::Write write = [](const QString &file, const QByteArray &bytes) {
        return write_file_replacing(file, bytes);
    };
    if (!held) {
        write = [&clock, from, to](const QString &file, const QByteArray &bytes) {
            const qint64 now = clock.elapsed();
            if (now >= from && now < to) {
                QThread::msleep(1000);
                return false;
            }
            return write_file_replacing(file, bytes);
        };
    }
    StatusFile status(&window, path, write, 250);
    std::unique_ptr<FileHolder> holder;
    bool was_held = false;
    if (held) {
        QTimer::singleShot(int(from - clock.elapsed()), this, [&holder, &was_held, &path] {
            holder = std::make_unique<FileHolder>(path);
            was_held = holder->holding();
        });
        QTimer::singleShot(int(to - clock.elapsed()), this, [&holder] { holder->release(); });
    }
    QTest::qWait(int(to - clock.elapsed()) + 50);
    if (held) QVERIFY2(was_held, "status.json could not be held open");
    const int written_before = status.writer().written();
    QVERIFY2(status.writer().failed() >= 1, "no write failed while status.json was blocked");
    // The heartbeat resumes: new records are written, with the show's state.
    QTRY_VERIFY_WITH_TIMEOUT(status.writer().written() > written_before + 1, 10000);
    const std::optional<JsonValue> json = read_json(path);
    QVERIFY(json);
    QCOMPARE(member(*json, QStringLiteral("phase")).to_string(), QStringLiteral("PLAYING"));

    // From before the block to after it, the picture never stood still.
    QTest::qWait(int(std::max<qint64>(0, to + 1000 - clock.elapsed())));
    qint64 longest = 0;
    qint64 at = 0;
    for (qsizetype i = 1; i < frames.size(); ++i) {
        if (frames.at(i) < from - 500) continue;
        if (frames.at(i - 1) > to + 500) break;
        const qint64 gap = frames.at(i) - frames.at(i - 1);
        if (gap > longest) {
            longest = gap;
            at = frames.at(i - 1);
        }
    }
    QVERIFY2(frames.last() > to + 500, "the picture stopped");
    QVERIFY2(longest <= kLongestGapMs,
             qPrintable(QStringLiteral("a gap of %1 ms between frames at %2 ms (blocked from %3 "
                                       "to %4 ms)")
                            .arg(longest)
                            .arg(at)
                            .arg(from)
                            .arg(to)));
    window.close();
}

QTEST_MAIN(TestStatusFile)
#include "tst_status_file.moc"
