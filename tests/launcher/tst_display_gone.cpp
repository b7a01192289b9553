// Both entry points when there is no display, or when the display goes away while the show
// plays: a line on standard error that names what is missing, a line in runtime.log, an exit
// code of its own, never an abort; the launcher's heartbeat ends with phase CLOSED.
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;

namespace {

constexpr int kNoDisplayExit = 4;
constexpr int kDisplayLostExit = 5;

// An environment without a display: what a systemd unit that does not pass DISPLAY gives.
QProcessEnvironment without_display(const QString &state)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("LOCALAPPDATA"), state);
    return environment;
}

} // namespace

class TestDisplayGone : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void no_display_data();
    void no_display();
    void display_gone_while_the_show_plays_data();
    void display_gone_while_the_show_plays();

private:
    // An installation (or standalone folder) of `program` in a folder of its own.
    QString install(const QString &program);

    QTemporaryDir _top;
    int _count = 0;
};

void TestDisplayGone::initTestCase()
{
    QVERIFY(_top.isValid());
    QVERIFY(QFileInfo(shipped_video()).isFile());
}

QString TestDisplayGone::install(const QString &program)
{
    const QString root = _top.filePath(QStringLiteral("install-%1").arg(++_count));
    if (!make_installation(root, shipped_video(), true)) return QString();
    if (program == QLatin1String("edderkopper_avspiller")) {
        // The standalone player plays video_file of the settings beside it.
        QFile settings(QDir(root).filePath(QStringLiteral("settings.json")));
        if (!settings.open(QIODevice::WriteOnly)) return QString();
        settings.write(R"({"mode": "precomposed", "video_file": "media/veggshow.mp4"})");
    }
    return root;
}

void TestDisplayGone::no_display_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("display"); // empty: not set
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("norwegian");

    for (const QString &program :
         {QStringLiteral("Vorlune"), QStringLiteral("edderkopper_avspiller")}) {
        QTest::addRow("%s, DISPLAY not set", qPrintable(program))
            << program << QString() << "no display to show on: DISPLAY is not set"
            << QString::fromUtf8("Ingen skjerm å vise showet på: DISPLAY er ikke satt");
        // A display number no server answers on.
        QTest::addRow("%s, no X server at DISPLAY", qPrintable(program))
            << program << ":93"
            << "no display to show on: cannot connect to the X display :93"
            << QString::fromUtf8("Ingen skjerm å vise showet på: kan ikke koble til X-skjermen "
                                 ":93");
    }
}

void TestDisplayGone::no_display()
{
    QFETCH(QString, program);
    QFETCH(QString, display);
    QFETCH(QString, english);
    QFETCH(QString, norwegian);

    const QString root = install(program);
    QVERIFY(!root.isEmpty());
    QProcessEnvironment environment = without_display(_top.filePath(QStringLiteral("state")));
    if (!display.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), display);
    const RunResult result = run(QDir(root).filePath(program), {}, environment, 30000);
    QVERIFY2(result.finished, "killed at the time-out");
    QCOMPARE(result.exit_code, kNoDisplayExit); // an exit of its own, not an abort
    QVERIFY2(QString::fromLocal8Bit(result.err).contains(program + QStringLiteral(": ") + english),
             result.err.constData());
    QCOMPARE(runtime_log_texts(root), QStringList{norwegian});
}

void TestDisplayGone::display_gone_while_the_show_plays_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("launcher") << "Vorlune";
    QTest::newRow("standalone player") << "edderkopper_avspiller";
}

void TestDisplayGone::display_gone_while_the_show_plays()
{
    QFETCH(QString, program);

    const QString root = install(program);
    QVERIFY(!root.isEmpty());
    XvfbServer xvfb;
    QVERIFY(xvfb.start(QSize(640, 480)));
    const QString state = _top.filePath(QStringLiteral("state-%1").arg(_count));
    QProcessEnvironment environment = xvfb.environment(without_display(state));
    const QString status = QDir(state).filePath(QStringLiteral("Vorlune/status.json"));
    QProcess show;
    show.setProcessEnvironment(environment);
    show.start(QDir(root).filePath(program), {QStringLiteral("--windowed")});
    QVERIFY(show.waitForStarted(10000));
    // Playing: the launcher's heartbeat says so; the standalone player's window is mapped.
    if (program == QLatin1String("Vorlune")) {
        QTRY_VERIFY2_WITH_TIMEOUT(show.state() != QProcess::Running ||
                                      read_file(status).contains("\"PLAYING\""),
                                  "the show did not reach PLAYING", 60000);
    } else {
        QTRY_VERIFY2_WITH_TIMEOUT(
            show.state() != QProcess::Running ||
                xvfb.client(QStringLiteral("xdotool"),
                            {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--name"), QStringLiteral("^Halloween")})
                        .exit_code == 0,
            "no window of the player", 60000);
    }
    // A program that ended before its show played says why.
    QVERIFY2(show.state() == QProcess::Running,
             qPrintable(QStringLiteral("%1 ended with %2 before the display went: %3")
                            .arg(program)
                            .arg(show.exitCode())
                            .arg(QString::fromLocal8Bit(show.readAllStandardError()).right(2000))));
    xvfb.stop();
    QVERIFY(show.waitForFinished(30000));
    QCOMPARE(show.exitStatus(), QProcess::NormalExit);
    QCOMPARE(show.exitCode(), kDisplayLostExit);
    const QString err = QString::fromLocal8Bit(show.readAllStandardError());
    QVERIFY2(err.contains(program + QStringLiteral(": the connection to the display was lost")),
             qPrintable(err.right(2000)));
    QCOMPARE(runtime_log_texts(root),
             QStringList{QStringLiteral("Forbindelsen til skjermen ble brutt (X-serveren ble "
                                        "avsluttet)")});
    if (program == QLatin1String("Vorlune")) {
        const std::optional<JsonValue> json = read_json(status);
        QVERIFY(json);
        QCOMPARE(member(*json, QStringLiteral("phase")).to_string(), QStringLiteral("CLOSED"));
    }
}

QTEST_GUILESS_MAIN(TestDisplayGone)
#include "tst_display_gone.moc"
