// The display stays awake while a show runs: on an own Xvfb whose screen saver blanks after two
// seconds of idleness, an idle screen goes black, while the launcher's show and the standalone
// player's overlay window stay on screen, also when paused.
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace testsupport;

namespace {

const QSize kScreen(640, 360);
constexpr int kIdleMs = 8000; // four times the screen saver's two seconds

} // namespace

class TestWindowAwake : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void an_idle_screen_blanks();
    void a_show_keeps_the_screen_on_data();
    void a_show_keeps_the_screen_on();

private:
    // The share of the screen's pixels that are not black, in per cent.
    double lit_percent();
    // The same right after some input, which ends the saver and restarts its idle time.
    double awake_and_lit();
    bool xdotool(const QStringList &arguments);

    XvfbServer _xvfb;
    QTemporaryDir _folder;
    QString _installation;
    std::unique_ptr<QProcess> _client;
};

void TestWindowAwake::initTestCase()
{
    QVERIFY(_folder.isValid());
    const QString clip = _folder.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(make_clip(clip, 10.0, kScreen));
    _installation = _folder.filePath(QStringLiteral("inst"));
    QVERIFY(make_installation(_installation, clip));
    QFile settings(QDir(_installation).filePath(QStringLiteral("settings.json")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"mode": "continuous_overlay", "video_file": "media/veggshow.mp4",
                       "ghost_file": "media/veggshow.mp4", "ghost_gap_seconds": 3600})");
    settings.close();

    QVERIFY(_xvfb.start(kScreen, true));
    // A black root, and a saver that covers the screen with it after two idle seconds (Xvfb
    // cannot blank its framebuffer, so the saver's window does it).
    QCOMPARE(_xvfb.client(QStringLiteral("xsetroot"), {QStringLiteral("-solid"),
                                                       QStringLiteral("black")})
                 .exit_code,
             0);
    QCOMPARE(_xvfb.client(QStringLiteral("xset"), {QStringLiteral("s"), QStringLiteral("noblank")})
                 .exit_code,
             0);
    QCOMPARE(_xvfb.client(QStringLiteral("xset"), {QStringLiteral("s"), QStringLiteral("2"),
                                                   QStringLiteral("0")})
                 .exit_code,
             0);
}

void TestWindowAwake::init()
{
    QVERIFY(_xvfb.keep_window_manager());
}

void TestWindowAwake::cleanup()
{
    if (_client && _client->state() != QProcess::NotRunning) {
        _client->kill();
        _client->waitForFinished(5000);
    }
    _client.reset();
    _xvfb.client(QStringLiteral("xset"), {QStringLiteral("s"), QStringLiteral("reset")});
}

double TestWindowAwake::lit_percent()
{
    const QString file = _folder.filePath(QStringLiteral("screen.png"));
    QFile::remove(file);
    const RunResult grab = _xvfb.client(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
         QStringLiteral("-f"),
         QStringLiteral("x11grab"), QStringLiteral("-video_size"),
         QStringLiteral("%1x%2").arg(kScreen.width()).arg(kScreen.height()), QStringLiteral("-i"),
         _xvfb.display(), QStringLiteral("-frames:v"), QStringLiteral("1"), file},
        20000);
    const QImage image(file);
    if (grab.exit_code != 0 || image.isNull()) return -1;
    qint64 lit = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            lit += qGray(image.pixel(x, y)) > 40 ? 1 : 0;
    }
    return 100.0 * double(lit) / double(image.width() * image.height());
}

double TestWindowAwake::awake_and_lit()
{
    xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("1"), QStringLiteral("1")});
    return lit_percent();
}

bool TestWindowAwake::xdotool(const QStringList &arguments)
{
    return _xvfb.client(QStringLiteral("xdotool"), arguments).exit_code == 0;
}

void TestWindowAwake::an_idle_screen_blanks()
{
    // A bright window of a program that does nothing about the saver: it is covered.
    _client = std::make_unique<QProcess>();
    _client->setProcessEnvironment(_xvfb.environment(QProcessEnvironment::systemEnvironment()));
    _client->start(QStringLiteral("xmessage"),
                   {QStringLiteral("-geometry"), QStringLiteral("600x300+0+0"),
                    QStringLiteral("-bg"), QStringLiteral("white"), QStringLiteral("idle")});
    QVERIFY(_client->waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(awake_and_lit() > 50, 10000);
    QTest::qWait(kIdleMs);
    QCOMPARE(lit_percent(), 0.0);
}

void TestWindowAwake::a_show_keeps_the_screen_on_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("paused");
    QTest::newRow("launcher") << QStringLiteral("Vorlune") << false;
    QTest::newRow("launcher, paused with Space") << QStringLiteral("Vorlune") << true;
    QTest::newRow("standalone, overlay window") << QStringLiteral("edderkopper_avspiller")
                                                << false;
}

void TestWindowAwake::a_show_keeps_the_screen_on()
{
    QFETCH(QString, program);
    QFETCH(bool, paused);
    _client = std::make_unique<QProcess>();
    QProcessEnvironment env = _xvfb.environment(QProcessEnvironment::systemEnvironment());
    env.insert(QStringLiteral("LOCALAPPDATA"), _folder.filePath(QStringLiteral("state")));
    _client->setProcessEnvironment(env);
    _client->start(QDir(_installation).filePath(program), QStringList());
    QVERIFY(_client->waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(awake_and_lit() > 20, 30000);
    if (paused) QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("space")}));
    QTest::qWait(kIdleMs);
    const double lit = lit_percent();
    QVERIFY2(lit > 20, qPrintable(QString::number(lit)));
    QCOMPARE(_client->state(), QProcess::Running);
    // Esc ends it, and the server's saver works again.
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    QVERIFY(_client->waitForFinished(20000));
    QCOMPARE(_client->exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestWindowAwake)
#include "tst_window_awake.moc"
