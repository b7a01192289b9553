// The live diagnostic report of a running show: the built launcher run as a process with
// --report under an Xvfb (and window manager) of the test's own, against installation folders
// made by the test with generated clips.
#include "packaging/version.h"
#include "report_keys.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace testsupport;
using namespace livereport_keys;

namespace {

QString text_of(const QList<qint64> &values)
{
    QStringList parts;
    for (qint64 value : values)
        parts.append(QString::number(value));
    return parts.join(QLatin1Char(' '));
}

// One show run by the test: its installation, user state and working folders, the launcher's
// process (killed at the end unless it has ended) and its merged output in a file.
class Show
{
public:
    Show()
    {
        for (const QString &name :
             {QStringLiteral("inst"), QStringLiteral("state"), QStringLiteral("work")})
            QDir().mkpath(_base.filePath(name));
    }
    ~Show()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(10000);
        }
    }

    QString root() const { return _base.filePath(QStringLiteral("inst")); }
    QString work() const { return _base.filePath(QStringLiteral("work")); }
    QString video() const { return QDir(root()).filePath(QStringLiteral("media/veggshow.mp4")); }
    QString in_work(const QString &name) const { return QDir(work()).filePath(name); }
    QProcess &process() { return _process; }
    QByteArray output() const { return read_file(_base.filePath(QStringLiteral("output.txt"))); }

    bool start(const XvfbServer &display, const QStringList &arguments)
    {
        _process.setProcessEnvironment(
            display.environment(offscreen_environment(_base.filePath(QStringLiteral("state")))));
        _process.setWorkingDirectory(work());
        _process.setProcessChannelMode(QProcess::MergedChannels);
        _process.setStandardOutputFile(_base.filePath(QStringLiteral("output.txt")));
        _process.start(QDir(root()).filePath(QStringLiteral("Vorlune")), arguments);
        _clock.start();
        return _process.waitForStarted(10000);
    }
    qint64 elapsed() const { return _clock.elapsed(); }

    // The show's visible window, once it is mapped: its X window id.
    QString window(const XvfbServer &display) const
    {
        const RunResult found = display.client(
            QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
             QStringLiteral("--pid"), QString::number(_process.processId())},
            30000);
        return found.exit_code == 0 ? QString::fromLatin1(found.out.split('\n').first().trimmed())
                                    : QString();
    }

    // Activates the show's window and types one key into it.
    bool key(const XvfbServer &display, const QString &key) const
    {
        const QString id = window(display);
        if (id.isEmpty()) return false;
        const RunResult typed = display.client(
            QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                        id, QStringLiteral("key"), key});
        return typed.exit_code == 0;
    }

private:
    QTemporaryDir _base;
    QProcess _process;
    QElapsedTimer _clock;
};

} // namespace

class TestLiveReport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void windowed_show();
    void slow_clip();
    void report_in_new_folder();
    void error_state();
    void operator_jump_data();
    void operator_jump();
    void unwritable_report_data();
    void unwritable_report();

private:
    QTemporaryDir _clips;
    XvfbServer _display;
    QString clip(const QString &name) const { return _clips.filePath(name); }
};

void TestLiveReport::initTestCase()
{
    QVERIFY2(QFileInfo(launcher_executable()).isExecutable(), qPrintable(launcher_executable()));
    QVERIFY(make_clip(clip(QStringLiteral("25fps.mp4")), 20.0, QSize(320, 240), 25));
    QVERIFY(make_clip(clip(QStringLiteral("2fps.mp4")), 10.0, QSize(320, 240), 2));
    QFile noise(clip(QStringLiteral("noise.mp4")));
    QVERIFY(noise.open(QIODevice::WriteOnly));
    QRandomGenerator random(20241031);
    QByteArray bytes(200000, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    QCOMPARE(noise.write(bytes), qint64(bytes.size()));
    noise.close();
    QVERIFY2(_display.start(QSize(1280, 720), true), "Xvfb with openbox did not start");
}

// A windowed show at 25 fps: one report after about four seconds, describing a playing show,
// and never written again.
void TestLiveReport::windowed_show()
{
    Show show;
    QVERIFY(make_installation(show.root(), clip(QStringLiteral("25fps.mp4")), true));
    QVERIFY(show.start(_display, {QStringLiteral("--windowed"), QStringLiteral("--report"),
                                  QStringLiteral("live.json")}));
    const QString path = show.in_work(QStringLiteral("live.json"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 30000);
    QVERIFY2(show.elapsed() >= 4000, qPrintable(QString::number(show.elapsed())));
    const QByteArray first = read_file(path);
    const QDateTime first_time = QFileInfo(path).lastModified();

    const std::optional<JsonValue> report = parse_json(first);
    QVERIFY2(report, first.constData());
    QCOMPARE(keys_of(*report), kRecordKeys + kStatisticsKeys);
    QCOMPARE(member(*report, QStringLiteral("version")).to_string(), QStringLiteral(VORLUNE_VERSION));
    QVERIFY(member(*report, QStringLiteral("frozen")).is_bool());
    QVERIFY(member(*report, QStringLiteral("frozen")).to_bool());
    QCOMPARE(member(*report, QStringLiteral("phase")).to_string(), QStringLiteral("PLAYING"));
    QCOMPARE(member(*report, QStringLiteral("error")).to_string(), QString());
    const qint64 position = member(*report, QStringLiteral("position_ms")).to_integer();
    QVERIFY2(position >= 1000 && position < 20000, qPrintable(QString::number(position)));
    QVERIFY(qAbs(member(*report, QStringLiteral("duration_ms")).to_integer() - 20000) <= 100);
    QCOMPARE(member(*report, QStringLiteral("playback_state")).to_string(),
             QStringLiteral("PlaybackState.PlayingState"));
    const QString status = member(*report, QStringLiteral("media_status")).to_string();
    QVERIFY2(status == QLatin1String("MediaStatus.BufferedMedia") ||
                 status == QLatin1String("MediaStatus.BufferingMedia"),
             qPrintable(status));
    QVERIFY(member(*report, QStringLiteral("rate")).is_real());
    QCOMPARE(member(*report, QStringLiteral("rate")).to_real(), 1.0);
    const qint64 frames = member(*report, QStringLiteral("valid_frames")).to_integer();
    QVERIFY2(frames >= 12, qPrintable(QString::number(frames)));
    QVERIFY(member(*report, QStringLiteral("visible")).to_bool());
    QVERIFY(member(*report, QStringLiteral("widget_visible")).to_bool());
    QVERIFY(member(*report, QStringLiteral("paint_count")).to_integer() >= 1);
    QCOMPARE(member(*report, QStringLiteral("media")).to_string(),
             QFileInfo(show.video()).canonicalFilePath());

    const double fps = member(*report, QStringLiteral("delivered_fps")).to_real();
    QVERIFY2(fps >= 10.0 && fps <= 40.0, qPrintable(QString::number(fps)));
    // The largest gap can't be shorter than the mean one.
    const double gap = member(*report, QStringLiteral("max_delivery_gap_ms")).to_real();
    QVERIFY2(gap >= 1000.0 / fps - 0.01 && gap < 4000.0, qPrintable(QString::number(gap)));
    const QList<qint64> steps = integers(member(*report, QStringLiteral("source_frame_steps_us")));
    QVERIFY2(steps.contains(40000), qPrintable(text_of(steps)));
    QVERIFY2(std::adjacent_find(steps.begin(), steps.end(), std::greater_equal<qint64>()) ==
                 steps.end(),
             qPrintable(text_of(steps)));

    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(show.in_work(QStringLiteral("live.png"))), 10000);
    QCOMPARE(QImage(show.in_work(QStringLiteral("live.png")), "PNG").size(), QSize(320, 240));

    // Several seconds on, the show still runs and the report is the same file.
    QTest::qWait(6000);
    QCOMPARE(show.process().state(), QProcess::Running);
    QCOMPARE(read_file(path), first);
    QCOMPARE(QFileInfo(path).lastModified(), first_time);
}

// At 2 fps the twelfth frame comes after the report: the report counts fewer frames and its
// statistics show the clip's own timing; the snapshot follows later.
void TestLiveReport::slow_clip()
{
    Show show;
    QVERIFY(make_installation(show.root(), clip(QStringLiteral("2fps.mp4"))));
    QVERIFY(show.start(_display, {QStringLiteral("--windowed"), QStringLiteral("--report"),
                                  show.in_work(QStringLiteral("slow"))}));
    const QString path = show.in_work(QStringLiteral("slow"));
    const QString snapshot = show.in_work(QStringLiteral("slow.png"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 30000);
    QVERIFY(!QFileInfo::exists(snapshot));

    const std::optional<JsonValue> report = read_json(path);
    QVERIFY(report);
    QCOMPARE(keys_of(*report), kRecordKeys + kStatisticsKeys);
    QCOMPARE(member(*report, QStringLiteral("frozen")).to_bool(), false);
    const qint64 frames = member(*report, QStringLiteral("valid_frames")).to_integer();
    QVERIFY2(frames >= 3 && frames < 12, qPrintable(QString::number(frames)));
    QCOMPARE(integers(member(*report, QStringLiteral("source_frame_steps_us"))),
             QList<qint64>{500000});
    const double fps = member(*report, QStringLiteral("delivered_fps")).to_real();
    QVERIFY2(fps >= 1.5 && fps <= 2.7, qPrintable(QString::number(fps)));
    const double gap = member(*report, QStringLiteral("max_delivery_gap_ms")).to_real();
    QVERIFY2(gap >= 400.0 && gap < 2000.0, qPrintable(QString::number(gap)));

    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(snapshot), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(QImage(snapshot, "PNG").size(), QSize(320, 240), 5000);
    QCOMPARE(show.process().state(), QProcess::Running);
}

// The report's folder is made when the report is written, four seconds in; the twelfth frame
// of a 25 fps clip came long before, when there was no folder to save it to.
void TestLiveReport::report_in_new_folder()
{
    Show show;
    QVERIFY(make_installation(show.root(), clip(QStringLiteral("25fps.mp4"))));
    QVERIFY(show.start(_display, {QStringLiteral("--windowed"), QStringLiteral("--report"),
                                  QStringLiteral("new/deeper/live.json")}));
    const QString path = show.in_work(QStringLiteral("new/deeper/live.json"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 30000);
    const std::optional<JsonValue> report = read_json(path);
    QVERIFY(report);
    QCOMPARE(keys_of(*report), kRecordKeys + kStatisticsKeys);
    QVERIFY(member(*report, QStringLiteral("valid_frames")).to_integer() >= 12);
    QVERIFY(!QFileInfo::exists(show.in_work(QStringLiteral("new/deeper/live.png"))));
    QCOMPARE(show.process().state(), QProcess::Running);
}

// A show whose video can't be opened, full screen: the report describes the error state with
// the fourteen keys and no statistics.
void TestLiveReport::error_state()
{
    Show show;
    QVERIFY(make_installation(show.root(), clip(QStringLiteral("noise.mp4"))));
    QVERIFY(show.start(_display, {QStringLiteral("--report"), QStringLiteral("live.json")}));
    const QString path = show.in_work(QStringLiteral("live.json"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 30000);

    const std::optional<JsonValue> report = read_json(path);
    QVERIFY(report);
    QCOMPARE(keys_of(*report), kRecordKeys);
    QCOMPARE(member(*report, QStringLiteral("phase")).to_string(), QStringLiteral("ERROR"));
    const QString error = member(*report, QStringLiteral("error")).to_string();
    QVERIFY(!error.isEmpty());
    // The same text the window logged.
    const QByteArray log = read_file(QDir(show.root()).filePath(QStringLiteral("runtime.log")));
    QVERIFY2(log.trimmed().endsWith(' ' + error.toUtf8()), log.constData());
    QCOMPARE(member(*report, QStringLiteral("playback_state")).to_string(),
             QStringLiteral("PlaybackState.StoppedState"));
    QCOMPARE(member(*report, QStringLiteral("valid_frames")).to_integer(), 0);
    QVERIFY(member(*report, QStringLiteral("visible")).to_bool());
    QVERIFY(member(*report, QStringLiteral("widget_visible")).is_bool());
    QVERIFY(!member(*report, QStringLiteral("widget_visible")).to_bool());
    // The error came while the window was built: the surface never painted.
    QCOMPARE(member(*report, QStringLiteral("paint_count")).to_integer(), 0);
    QCOMPARE(member(*report, QStringLiteral("media")).to_string(),
             QFileInfo(show.video()).canonicalFilePath());
    QVERIFY(!QFileInfo::exists(show.in_work(QStringLiteral("live.png"))));
    QCOMPARE(show.process().state(), QProcess::Running);
}

void TestLiveReport::operator_jump_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("2: first ghost entry") << QStringLiteral("2");
    QTest::newRow("N: next ghost entry") << QStringLiteral("n");
}

// A jump to the first ghost entry (10 s) during the four seconds shows as a large forward step
// beside the regular one.
void TestLiveReport::operator_jump()
{
    QFETCH(QString, key);

    Show show;
    QVERIFY(make_installation(show.root(), clip(QStringLiteral("25fps.mp4"))));
    QVERIFY(show.start(_display, {QStringLiteral("--windowed"), QStringLiteral("--report"),
                                  QStringLiteral("live.json")}));
    QVERIFY(show.key(_display, key));
    const QString path = show.in_work(QStringLiteral("live.json"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 30000);

    const std::optional<JsonValue> report = read_json(path);
    QVERIFY(report);
    const qint64 position = member(*report, QStringLiteral("position_ms")).to_integer();
    QVERIFY2(position >= 10000, qPrintable(QString::number(position)));
    const QList<qint64> steps = integers(member(*report, QStringLiteral("source_frame_steps_us")));
    QVERIFY2(steps.contains(40000), qPrintable(text_of(steps)));
    QVERIFY2(!steps.isEmpty() && steps.last() >= 5000000 && steps.last() <= 10000000,
             qPrintable(text_of(steps)));
    QCOMPARE(member(*report, QStringLiteral("phase")).to_string(), QStringLiteral("PLAYING"));
}

void TestLiveReport::unwritable_report_data()
{
    QTest::addColumn<QString>("report"); // below the working folder
    // Permission bits don't stop root, so the paths are made unwritable by what lies there.
    QTest::newRow("names a folder") << QStringLiteral("taken");
    QTest::newRow("parent is a regular file") << QStringLiteral("plain/live.json");
}

// A report that can't be written is said on stderr, naming the path; the show goes on and
// still answers the operator's Esc.
void TestLiveReport::unwritable_report()
{
    QFETCH(QString, report);

    Show show;
    QVERIFY(make_installation(show.root(), clip(QStringLiteral("25fps.mp4"))));
    QVERIFY(QDir(show.work()).mkpath(QStringLiteral("taken")));
    QFile plain(show.in_work(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString path = show.in_work(report);
    QVERIFY(show.start(_display, {QStringLiteral("--windowed"), QStringLiteral("--report"), path}));

    const QByteArray named = QDir::toNativeSeparators(path).toLocal8Bit();
    QTRY_VERIFY_WITH_TIMEOUT(show.output().contains(named), 30000);
    QVERIFY2(show.elapsed() >= 4000, qPrintable(QString::number(show.elapsed())));
    QCOMPARE(show.process().state(), QProcess::Running);
    QVERIFY(QFileInfo(path).isDir() || !QFileInfo::exists(path));

    QVERIFY(show.key(_display, QStringLiteral("Escape")));
    QVERIFY(show.process().waitForFinished(15000));
    QCOMPARE(show.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(show.process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestLiveReport)
#include "tst_livereport.moc"
