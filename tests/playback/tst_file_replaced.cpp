// The show file changed while it plays, as content updates during an exhibition change it: a
// copy written over it in place (cp, Explorer), a new version renamed over it (mv, a sync tool),
// garbage first and the good file after. The new picture comes, the old one stays until then
// (or the error screen, never a mix of two files), the log says what happened, and the CPU the
// show takes comes back to what it was.
#include "playback/showcontroller.h"
#include "settings/root.h"
#include "testsupport.h"
#include "views/spiderplayer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <memory>

using testsupport::rename_over;
using testsupport::write_in_place;

namespace {

// The CPU time this process has taken, in seconds.
double cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

class TestFileReplaced : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void new_version_while_it_plays_data();
    void new_version_while_it_plays();

private:
    // The colour at the centre of the picture on screen (black when there is none).
    QRgb centre() const;
    bool is(QRgb colour) const;
    // CPU seconds a second over `ms` of the show.
    double cpu_rate(int ms);

    QTemporaryDir _root;
    QByteArray _red, _blue, _garbage;
    QString _show;
    std::unique_ptr<SpiderPlayer> _window;
};

void TestFileReplaced::initTestCase()
{
    QVERIFY(_root.isValid());
    ROOT = _root.path();
    const auto colour = [](const char *name, double seconds) {
        return QStringList{
            QStringLiteral("-f"),
            QStringLiteral("lavfi"),
            QStringLiteral("-i"),
            QStringLiteral("color=c=%1:s=320x240:r=25:d=%2").arg(QLatin1String(name)).arg(seconds),
            QStringLiteral("-c:v"),
            QStringLiteral("libx264"),
            QStringLiteral("-pix_fmt"),
            QStringLiteral("yuv420p")};
    };
    const QString red = _root.filePath(QStringLiteral("red.mp4"));
    const QString blue = _root.filePath(QStringLiteral("blue.mp4"));
    QVERIFY(testsupport::run_ffmpeg(red, colour("red", 2.0)));
    QVERIFY(testsupport::run_ffmpeg(blue, colour("blue", 1.5)));
    _red = testsupport::read_file(red);
    _blue = testsupport::read_file(blue);
    // Garbage with an MP4's name: what a copy broken off, or a wrong file, leaves.
    _garbage.resize(200000);
    QRandomGenerator generator(7);
    for (char &byte : _garbage)
        byte = char(generator.bounded(256));
    _show = _root.filePath(QStringLiteral("show.mp4"));
}

void TestFileReplaced::init()
{
    QFile::remove(QDir(ROOT).filePath(QStringLiteral("runtime.log")));
    QVERIFY(rename_over(_show, _red));
    const QString settings = _root.filePath(QStringLiteral("settings.json"));
    QVERIFY(write_in_place(settings, R"({"mode": "precomposed", "video_file": "show.mp4",
                                         "show_title": "Vegg"})"));
    _window = std::make_unique<SpiderPlayer>(settings);
    _window->show_player();
    QTRY_VERIFY_WITH_TIMEOUT(is(qRgb(255, 0, 0)), 20000);
}

void TestFileReplaced::cleanup()
{
    _window.reset();
}

QRgb TestFileReplaced::centre() const
{
    const RasterVideo *surface = _window->surface();
    if (!_window->video || !surface || surface->image().isNull()) return qRgb(0, 0, 0);
    const QImage &image = surface->image();
    return image.pixel(image.width() / 2, image.height() / 2);
}

bool TestFileReplaced::is(QRgb colour) const
{
    const QRgb seen = centre();
    return std::abs(qRed(seen) - qRed(colour)) < 40 &&
           std::abs(qGreen(seen) - qGreen(colour)) < 40 &&
           std::abs(qBlue(seen) - qBlue(colour)) < 40;
}

double TestFileReplaced::cpu_rate(int ms)
{
    QElapsedTimer wall;
    wall.start();
    const double cpu = cpu_seconds();
    QTest::qWait(ms);
    return (cpu_seconds() - cpu) / (double(wall.elapsed()) / 1000.0);
}

void TestFileReplaced::new_version_while_it_plays_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("logged");

    const QString label = QStringLiteral("Vegg");
    QTest::newRow("copied over in place")
        << "write"
        << QStringList{ShowController::changed_text(label), ShowController::resumed_text(label)};
    QTest::newRow("renamed over") << "rename" << QStringList{ShowController::taken_up_text(label)};
    // Garbage first: the error screen, then the good file copied over it plays again.
    QTest::newRow("garbage copied over, then the good file")
        << "garbage"
        << QStringList{ShowController::changed_text(label), QStringLiteral("*"),
                       ShowController::resumed_text(label)};
}

void TestFileReplaced::new_version_while_it_plays()
{
    QFETCH(QString, how);
    QFETCH(QStringList, logged);

    const double before = cpu_rate(4000);
    QVERIFY(_window->error_text.isEmpty());
    QElapsedTimer since;
    since.start();
    if (how == QLatin1String("rename")) {
        QVERIFY(rename_over(_show, _blue));
        // The deck still reads the file that was renamed away: red, until the new one has
        // stood still and takes over at a seam.
        QTest::qWait(1000);
        QVERIFY(is(qRgb(255, 0, 0)));
    } else if (how == QLatin1String("write")) {
        QVERIFY(write_in_place(_show, _blue));
    } else {
        QVERIFY(write_in_place(_show, _garbage));
        QTRY_COMPARE_WITH_TIMEOUT(_window->phase, QStringLiteral("ERROR"), 10000);
        QTest::qWait(3000); // it stands still: tried, and found to be garbage
        QCOMPARE(_window->phase, QStringLiteral("ERROR"));
        since.restart();
        QVERIFY(write_in_place(_show, _blue));
    }
    // Within 30 s of the copy the new version plays, from its start.
    QTRY_VERIFY_WITH_TIMEOUT(is(qRgb(0, 0, 255)), 30000);
    QVERIFY2(since.elapsed() < 30000, qPrintable(QString::number(since.elapsed())));
    QCOMPARE(_window->phase, QStringLiteral("PLAYING"));
    QVERIFY(_window->error_text.isEmpty());
    QStringList seen = testsupport::runtime_log_texts(ROOT);
    for (int i = 0; i < logged.size() && i < seen.size(); ++i) {
        if (logged.at(i) == QLatin1String("*")) seen[i] = logged.at(i); // the garbage's error
    }
    QCOMPARE(seen, logged);
    // It goes on playing the new version, and takes the CPU it took before; not a damaged
    // file's loops (several times as much).
    const double after = cpu_rate(4000);
    QVERIFY(is(qRgb(0, 0, 255)));
    QVERIFY2(after < 2 * before + 0.05,
             qPrintable(QStringLiteral("%1 CPU-s/s before, %2 after").arg(before).arg(after)));
}

QTEST_MAIN(TestFileReplaced)
#include "tst_file_replaced.moc"
