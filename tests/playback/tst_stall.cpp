// The stall watchdog in both windows, with stalls injected through the device the player reads:
// a file that stops delivering data after a number of bytes. A stall that goes away is
// recovered with one log line; one that keeps coming back ends in the error state; a pause by
// the operator is no stall.
#include "overlay_player.h"
#include "root.h"
#include "settings.h"
#include "showplayback.h"
#include "spiderplayer.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <memory>

namespace {

// Serves its first `healthy` bytes (counting every read, wherever it was), then fails every
// read: a share that went away, a disk that stopped answering.
class StallingFile : public QFile
{
public:
    StallingFile(const QString &path, qint64 healthy) : QFile(path), _left(healthy)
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

// One window under test: the show window or the overlay window on the same clip.
struct Subject
{
    std::unique_ptr<QWidget> window;
    QMediaPlayer *player = nullptr;
    ShowPlayback *playback = nullptr;
    std::function<QString()> error_text;
    std::function<void()> reload; // loads the show again through the playback's device hook
    std::function<void()> start;
};

} // namespace

class TestStall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void passing_stall_is_recovered_once_data();
    void passing_stall_is_recovered_once();
    void lasting_stall_ends_in_the_error_state_data();
    void lasting_stall_ends_in_the_error_state();
    void a_pause_is_no_stall();

private:
    Subject make(const QString &kind);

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

Subject TestStall::make(const QString &kind)
{
    Subject subject;
    if (kind == QLatin1String("show window")) {
        const QString path = write_settings(
            QDir(ROOT).filePath(QStringLiteral("settings.json")),
            QStringLiteral("{\"mode\": \"precomposed\", \"video_file\": \"%1\", "
                           "\"show_title\": \"Prøve\"}")
                .arg(_clip));
        auto *window = new SpiderPlayer(path);
        subject.window.reset(window);
        subject.player = window->player;
        subject.playback = window->playback;
        subject.error_text = [window] { return window->error_text; };
        subject.reload = [window] { window->select_scene(0, false); };
        subject.start = [window] { window->show_player(); };
    } else {
        const QString path = write_settings(
            QDir(ROOT).filePath(QStringLiteral("settings.json")),
            QStringLiteral("{\"mode\": \"continuous_overlay\", \"video_file\": \"%1\", "
                           "\"ghost_file\": \"%1\", \"ghost_gap_seconds\": 3600}")
                .arg(_clip));
        auto *window = new OverlayPlayer(path, settings_from(path));
        subject.window.reset(window);
        subject.player = window->player;
        subject.playback = window->playback;
        subject.error_text = [window] { return window->error_text; };
        subject.reload = [window] {
            window->playback->load(window->show_path, window->show_path, true);
        };
        subject.start = [window] { window->show_player(); };
    }
    return subject;
}

void TestStall::passing_stall_is_recovered_once_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("show window") << QStringLiteral("show window");
    QTest::newRow("overlay window") << QStringLiteral("overlay window");
}

void TestStall::passing_stall_is_recovered_once()
{
    QFETCH(QString, kind);
    Subject subject = make(kind);
    QVERIFY(subject.error_text().isEmpty());
    // The first device dies a third of the way in; the file opened again is whole.
    int opened = 0;
    const qint64 healthy = _clip_size / 3;
    subject.playback->open_device = [&opened, healthy](const QString &path) {
        return ++opened == 1 ? std::unique_ptr<QIODevice>(new StallingFile(path, healthy))
                             : std::unique_ptr<QIODevice>(new StallingFile(path, 1LL << 40));
    };
    subject.reload();

    QElapsedTimer clock;
    clock.start();
    QList<qint64> arrivals;
    connect(subject.player->videoSink(), &QVideoSink::videoFrameChanged, subject.window.get(),
            [&](const QVideoFrame &frame) {
                if (frame.isValid()) arrivals.append(clock.elapsed());
            });
    subject.start();

    // Frames come, stop, and come again after the reload.
    QTRY_VERIFY_WITH_TIMEOUT(opened == 2, 20000);
    const int before = int(arrivals.size());
    QVERIFY(before > 0);
    QTRY_VERIFY_WITH_TIMEOUT(arrivals.size() > before + 10, 10000);
    const qint64 stood_still = arrivals.at(before) - arrivals.at(before - 1);
    qInfo("the picture stood still for %lld ms", stood_still);
    QVERIFY2(stood_still < 5000, qPrintable(QString::number(stood_still)));
    QVERIFY(subject.error_text().isEmpty());

    // One line for the recovery (and one that the file ended early, before it).
    const QStringList lines = log_lines(ROOT);
    QCOMPARE(lines.filter(QStringLiteral("lastet inn på nytt")).size(), 1);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.first().startsWith(QStringLiteral("Videoen sluttet ved ")),
             qPrintable(lines.first()));
}

void TestStall::lasting_stall_ends_in_the_error_state_data()
{
    passing_stall_is_recovered_once_data();
}

void TestStall::lasting_stall_ends_in_the_error_state()
{
    QFETCH(QString, kind);
    Subject subject = make(kind);
    // Every device dies after a tenth of the file: each reload plays a little and stands still.
    int opened = 0;
    const qint64 healthy = _clip_size / 10;
    subject.playback->open_device = [&opened, healthy](const QString &path) {
        ++opened;
        return std::unique_ptr<QIODevice>(new StallingFile(path, healthy));
    };
    subject.reload();
    subject.start();

    QTRY_VERIFY_WITH_TIMEOUT(!subject.error_text().isEmpty(), 60000);
    const QString label = kind == QLatin1String("show window") ? QStringLiteral("Prøve") : _clip;
    QCOMPARE(subject.error_text(), ShowPlayback::stalled_text(label));
    QCOMPARE(opened, 1 + RecoveryBudget::kMax); // the first load and three reloads
    const QStringList lines = log_lines(ROOT);
    QCOMPARE(lines.filter(QStringLiteral("lastet inn på nytt")).size(), RecoveryBudget::kMax);
    QCOMPARE(lines.last(), ShowPlayback::stalled_text(label));
    // The error state is final: nothing is reloaded any more.
    QTest::qWait(3000);
    QCOMPARE(opened, 1 + RecoveryBudget::kMax);
}

void TestStall::a_pause_is_no_stall()
{
    Subject subject = make(QStringLiteral("show window"));
    auto *window = static_cast<SpiderPlayer *>(subject.window.get());
    int frames = 0;
    connect(window->player->videoSink(), &QVideoSink::videoFrameChanged, window,
            [&frames](const QVideoFrame &frame) { frames += frame.isValid() ? 1 : 0; });
    window->show_player();
    QTRY_VERIFY(frames > 5);
    window->pause_resume();
    QCOMPARE(window->phase, QStringLiteral("PAUSED"));
    QTest::qWait(StallWatchdog::kFloorMs * 2);
    QCOMPARE(window->phase, QStringLiteral("PAUSED"));
    const int paused_at = frames;
    window->pause_resume();
    QTRY_VERIFY(frames > paused_at + 5);
    QVERIFY2(!QFile::exists(QDir(ROOT).filePath(QStringLiteral("runtime.log"))),
             qPrintable(log_lines(ROOT).join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestStall)
#include "tst_stall.moc"
