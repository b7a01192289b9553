// The stall watchdog in both windows. A stall is made the way Qt 6.4's FFmpeg backend makes one:
// the player on screen pauses behind the show's back (as a late end-of-media notice makes it
// do). A stall that goes away is recovered with one log line; one that keeps coming back ends in
// the error state; a pause by the operator is no stall. A file whose reads start failing in the
// middle ends its pass early: the show goes on from the other deck without standing still.
#include "playback/showcontroller.h"
#include "settings/root.h"
#include "settings/settings.h"
#include "testsupport.h"
#include "views/overlay_player.h"
#include "views/spiderplayer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>

#include <memory>

namespace {

// Serves its first `healthy` bytes (counting every read, wherever it was), then fails every
// read: a share that went away, a disk that stopped answering.
class FailingFile : public QFile
{
public:
    FailingFile(const QString &path, qint64 healthy) : QFile(path), _left(healthy)
    {
        open(QIODevice::ReadOnly);
    }

protected:
    qint64 readData(char *data, qint64 size) override
    {
        if (_left <= 0) return -1;
        const qint64 got = QFile::readData(data, std::min(size, _left));
        if (got > 0) _left -= got;
        return got;
    }

private:
    qint64 _left;
};

QStringList log_lines(const QString &root)
{
    const QString text =
        QString::fromUtf8(testsupport::read_file(QDir(root).filePath(QStringLiteral("runtime.log"))));
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.section(QLatin1Char(' '), 1); // without the time stamp
    return lines;
}

QString write_settings(const QString &path, const QString &json)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return QString();
    file.write(json.toUtf8());
    return path;
}

// The arrival times of the pictures on screen.
struct Arrivals
{
    QElapsedTimer clock;
    QList<qint64> ms;

    qint64 longest_gap_after(int index) const
    {
        qint64 longest = 0;
        for (int i = std::max(1, index); i < ms.size(); ++i)
            longest = std::max(longest, ms.at(i) - ms.at(i - 1));
        return longest;
    }
};

} // namespace

class TestStall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void windows_data();
    void passing_stall_is_recovered_once_data() { windows_data(); }
    void passing_stall_is_recovered_once();
    void lasting_stall_ends_in_the_error_state_data() { windows_data(); }
    void lasting_stall_ends_in_the_error_state();
    void failing_reads_never_stop_the_picture_data() { windows_data(); }
    void failing_reads_never_stop_the_picture();
    void a_pause_is_no_stall();

private:
    std::unique_ptr<ShowWindow> make(const QString &kind, Arrivals &arrivals);
    QString label(const QString &kind) const
    {
        return kind == QLatin1String("show window") ? QStringLiteral("Prøve") : _clip;
    }

    QTemporaryDir _folder;
    QString _clip;
    qint64 _clip_size = 0;
};

void TestStall::initTestCase()
{
    QVERIFY(_folder.isValid());
    _clip = _folder.filePath(QStringLiteral("show.mp4"));
    // Ten seconds; the index at the front, so that the bytes that stop coming are pictures.
    QVERIFY(testsupport::run_ffmpeg(
        _clip, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc2=size=320x240:rate=25:duration=10"), QStringLiteral("-c:v"),
                QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                QStringLiteral("-movflags"), QStringLiteral("+faststart")}));
    _clip_size = QFileInfo(_clip).size();
    QVERIFY(_clip_size > 0);
}

void TestStall::init()
{
    // A fresh root for each case: its own runtime.log.
    const QString root = _folder.filePath(QString::fromLatin1(QTest::currentTestFunction()) +
                                          QString::fromLatin1(QTest::currentDataTag()));
    QDir(root).removeRecursively();
    QVERIFY(QDir().mkpath(root));
    ROOT = root;
}

void TestStall::windows_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("show window") << QStringLiteral("show window");
    QTest::newRow("overlay window") << QStringLiteral("overlay window");
}

std::unique_ptr<ShowWindow> TestStall::make(const QString &kind, Arrivals &arrivals)
{
    std::unique_ptr<ShowWindow> window;
    if (kind == QLatin1String("show window")) {
        window = std::make_unique<SpiderPlayer>(write_settings(
            QDir(ROOT).filePath(QStringLiteral("settings.json")),
            QStringLiteral("{\"mode\": \"precomposed\", \"video_file\": \"%1\", "
                           "\"show_title\": \"Prøve\"}")
                .arg(_clip)));
    } else {
        const QString path = write_settings(
            QDir(ROOT).filePath(QStringLiteral("settings.json")),
            QStringLiteral("{\"mode\": \"continuous_overlay\", \"video_file\": \"%1\", "
                           "\"ghost_file\": \"%1\", \"ghost_gap_seconds\": 3600}")
                .arg(_clip));
        window = std::make_unique<OverlayPlayer>(path, settings_from(path));
    }
    arrivals.clock.start();
    connect(window->controller(), &ShowController::frame, window.get(),
            [&arrivals](const QVideoFrame &) { arrivals.ms.append(arrivals.clock.elapsed()); });
    return window;
}

void TestStall::passing_stall_is_recovered_once()
{
    QFETCH(QString, kind);
    Arrivals arrivals;
    auto window = make(kind, arrivals);
    QVERIFY(window->error_text.isEmpty());
    window->show_player();

    // The backend stops by itself once, ten frames in.
    QTRY_VERIFY(arrivals.ms.size() >= 10);
    window->player->pause();
    const int before = int(arrivals.ms.size());
    QTRY_VERIFY_WITH_TIMEOUT(arrivals.ms.size() > before + 10, 10000);
    const qint64 stood_still = arrivals.longest_gap_after(before - 1);
    qInfo("the picture stood still for %lld ms", stood_still);
    QVERIFY2(stood_still > StallWatchdog::kFloorMs, qPrintable(QString::number(stood_still)));
    QVERIFY2(stood_still < 5000, qPrintable(QString::number(stood_still)));
    QVERIFY(window->error_text.isEmpty());
    QCOMPARE(window->recoveries(), 1);
    // One line for the recovery, naming where the picture stood and the show.
    const QStringList lines = log_lines(ROOT);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(
                 QStringLiteral("Bildet sto stille og videoen ble lastet inn på nytt ved ")) &&
                 lines.first().endsWith(QStringLiteral(" s: ") + label(kind)),
             qPrintable(lines.first()));
}

void TestStall::lasting_stall_ends_in_the_error_state()
{
    QFETCH(QString, kind);
    Arrivals arrivals;
    auto window = make(kind, arrivals);
    // The backend stops five frames into every (re)start.
    int since_start = 0;
    int stops = 0;
    connect(window->controller(), &ShowController::frame, window.get(), [&] {
        if (++since_start == 5) {
            ++stops;
            window->player->pause();
        }
    });
    connect(window->controller(), &ShowController::logged, window.get(),
            [&since_start] { since_start = 0; });
    window->show_player();

    QTRY_VERIFY_WITH_TIMEOUT(!window->error_text.isEmpty(), 60000);
    QCOMPARE(window->error_text, ShowController::stalled_text(label(kind)));
    QCOMPARE(stops, 1 + RecoveryBudget::kMax); // the first start and three reloads
    const QStringList lines = log_lines(ROOT);
    QCOMPARE(lines.filter(QStringLiteral("lastet inn på nytt")).size(), RecoveryBudget::kMax);
    QCOMPARE(lines.size(), RecoveryBudget::kMax + 1);
    QCOMPARE(lines.last(), ShowController::stalled_text(label(kind)));
    // The error state is final: nothing is reloaded or shown any more.
    const int frames = int(arrivals.ms.size());
    QTest::qWait(3000);
    QCOMPARE(int(arrivals.ms.size()), frames);
    QCOMPARE(log_lines(ROOT).size(), lines.size());
}

void TestStall::failing_reads_never_stop_the_picture()
{
    QFETCH(QString, kind);
    Arrivals arrivals;
    auto window = make(kind, arrivals);
    // The file on screen dies a third of the way in; every file opened after it is whole.
    int opened = 0;
    const qint64 healthy = _clip_size / 3;
    window->controller()->set_open_device([&opened, healthy](const QString &path) {
        return std::unique_ptr<QIODevice>(new FailingFile(path, ++opened == 1 ? healthy : 1LL << 40));
    });
    window->controller()->select_scene(0, false);
    window->show_player();

    // Ten seconds of show: past the failure, round the loop and into the next pass.
    QTRY_VERIFY_WITH_TIMEOUT(arrivals.clock.elapsed() > 15000, 20000);
    QVERIFY(window->error_text.isEmpty());
    const qint64 longest = arrivals.longest_gap_after(1);
    qInfo("%d pictures, the longest gap %lld ms", int(arrivals.ms.size()), longest);
    QVERIFY2(longest < 1000, qPrintable(QString::number(longest)));
    // The file's early end is logged once; no stall had to be recovered.
    const QStringList lines = log_lines(ROOT);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("Videoen sluttet ved ")),
             qPrintable(lines.first()));
    QVERIFY2(lines.first().endsWith(label(kind)), qPrintable(lines.first()));
    QCOMPARE(window->recoveries(), 0);
}

void TestStall::a_pause_is_no_stall()
{
    Arrivals arrivals;
    auto window = make(QStringLiteral("show window"), arrivals);
    auto *show = static_cast<SpiderPlayer *>(window.get());
    window->show_player();
    QTRY_VERIFY(arrivals.ms.size() > 5);
    window->pause_resume();
    QCOMPARE(show->phase, QStringLiteral("PAUSED"));
    QTest::qWait(StallWatchdog::kFloorMs * 2);
    QCOMPARE(show->phase, QStringLiteral("PAUSED"));
    const int paused_at = int(arrivals.ms.size());
    window->pause_resume();
    QTRY_VERIFY(arrivals.ms.size() > paused_at + 5);
    QVERIFY2(!QFile::exists(QDir(ROOT).filePath(QStringLiteral("runtime.log"))),
             qPrintable(log_lines(ROOT).join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestStall)
#include "tst_stall.moc"
