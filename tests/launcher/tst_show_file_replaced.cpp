// The launcher's show, as a process on an X server of its own, while its show file is replaced
// the two ways content updates replace it: copied over in place (cp, Explorer) and renamed over
// (mv, a sync tool). Read from outside, as a viewer and a monitoring script would: the screen
// (captured with FFmpeg's x11grab), runtime.log, status.json and the process's CPU time.
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace testsupport;

namespace {

// The process's CPU seconds (user and system), from /proc.
double cpu_seconds(qint64 pid)
{
    const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 15) return -1;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / 100.0;
}

} // namespace

class TestShowFileReplaced : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void replaced_while_it_plays_data();
    void replaced_while_it_plays();

private:
    // The colour at the middle of the X server's screen, as a viewer sees it.
    QRgb on_screen(const XvfbServer &xvfb);
    bool shows(const XvfbServer &xvfb, QRgb colour);

    QTemporaryDir _top;
    QByteArray _red, _blue;
    int _count = 0;
};

void TestShowFileReplaced::initTestCase()
{
    QVERIFY(_top.isValid());
    const auto colour = [this](const char *name, double seconds) {
        const QString path = _top.filePath(QString::fromLatin1(name) + QStringLiteral(".mp4"));
        const bool made = run_ffmpeg(
            path,
            {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("color=c=%1:s=320x240:r=25:d=%2").arg(QLatin1String(name)).arg(seconds),
             QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
             QStringLiteral("yuv420p")});
        return made ? read_file(path) : QByteArray();
    };
    _red = colour("red", 2.0);
    _blue = colour("blue", 1.5);
    QVERIFY(!_red.isEmpty() && !_blue.isEmpty());
}

QRgb TestShowFileReplaced::on_screen(const XvfbServer &xvfb)
{
    const QString shot = _top.filePath(QStringLiteral("screen.png"));
    QFile::remove(shot);
    QProcess ffmpeg;
    ffmpeg.setProcessEnvironment(xvfb.environment(QProcessEnvironment::systemEnvironment()));
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                  QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("x11grab"),
                  QStringLiteral("-i"), xvfb.display(), QStringLiteral("-frames:v"),
                  QStringLiteral("1"), QStringLiteral("-y"), shot});
    if (!ffmpeg.waitForFinished(20000)) ffmpeg.kill();
    const QImage image(shot);
    return image.isNull() ? qRgb(0, 0, 0) : image.pixel(image.width() / 2, image.height() / 2);
}

bool TestShowFileReplaced::shows(const XvfbServer &xvfb, QRgb colour)
{
    const QRgb seen = on_screen(xvfb);
    return std::abs(qRed(seen) - qRed(colour)) < 40 &&
           std::abs(qGreen(seen) - qGreen(colour)) < 40 &&
           std::abs(qBlue(seen) - qBlue(colour)) < 40;
}

void TestShowFileReplaced::replaced_while_it_plays_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("logged");

    const QString title = QStringLiteral("Godkjent original fra 30. oktober");
    QTest::newRow("copied over in place")
        << "write"
        << QStringList{QStringLiteral("Videofilen ble endret mens den ble spilt: ") + title,
                       QStringLiteral("Videoen spilles igjen: ") + title};
    QTest::newRow("renamed over")
        << "rename"
        << QStringList{QStringLiteral("Ny versjon av videofilen tatt i bruk: ") + title};
}

void TestShowFileReplaced::replaced_while_it_plays()
{
    QFETCH(QString, how);
    QFETCH(QStringList, logged);

    const QString root = _top.filePath(QStringLiteral("install-%1").arg(++_count));
    QVERIFY(make_installation(root, _top.filePath(QStringLiteral("red.mp4")), true));
    const QString video = QDir(root).filePath(QStringLiteral("media/veggshow.mp4"));
    XvfbServer xvfb;
    QVERIFY(xvfb.start(QSize(640, 480)));
    const QString state = _top.filePath(QStringLiteral("state-%1").arg(_count));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LOCALAPPDATA"), state);
    QProcess show;
    show.setProcessEnvironment(xvfb.environment(environment));
    show.start(QDir(root).filePath(QStringLiteral("Vorlune")), {});
    QVERIFY(show.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(shows(xvfb, qRgb(255, 0, 0)), 60000);

    // What the show takes while it plays its file.
    QElapsedTimer wall;
    wall.start();
    double cpu = cpu_seconds(show.processId());
    QTest::qWait(5000);
    const double before = (cpu_seconds(show.processId()) - cpu) / (double(wall.elapsed()) / 1000);

    QElapsedTimer since;
    since.start();
    QVERIFY(how == QLatin1String("write") ? write_in_place(video, _blue)
                                          : rename_over(video, _blue));
    QTRY_VERIFY_WITH_TIMEOUT(shows(xvfb, qRgb(0, 0, 255)), 30000);
    QVERIFY2(since.elapsed() < 30000, qPrintable(QString::number(since.elapsed())));
    QCOMPARE(runtime_log_texts(root), logged);

    // It plays on (the heartbeat says so), and takes what it took before, not the several times
    // as much of a damaged file decoded over and over.
    wall.restart();
    cpu = cpu_seconds(show.processId());
    QTest::qWait(5000);
    const double after = (cpu_seconds(show.processId()) - cpu) / (double(wall.elapsed()) / 1000);
    QVERIFY(shows(xvfb, qRgb(0, 0, 255)));
    QVERIFY2(after < 2 * before + 0.05,
             qPrintable(QStringLiteral("%1 CPU-s/s before, %2 after").arg(before).arg(after)));
    const QString status = QDir(state).filePath(QStringLiteral("Vorlune/status.json"));
    QTRY_VERIFY_WITH_TIMEOUT(read_file(status).contains("\"PLAYING\""), 15000);
    show.terminate();
    QVERIFY(show.waitForFinished(20000));
    QCOMPARE(show.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestShowFileReplaced)
#include "tst_show_file_replaced.moc"
