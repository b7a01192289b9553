// While a show window keeps the display awake, it refuses the system commands that start the
// screen saver or power the display down (SetThreadExecutionState does not keep the screen saver
// away): the decision on WM_SYSCOMMAND's parameters, and the show window's answer to the
// messages on Windows' own platform.
#include "system/displayawake.h"
#include "system/screensaver_windows.h"

#include <QGuiApplication>
#include <QTest>

#include <windows.h>

class TestScreenSaver : public QObject
{
    Q_OBJECT

private slots:
    void decision_data();
    void decision();
    void answer_data();
    void answer();
};

void TestScreenSaver::decision_data()
{
    QTest::addColumn<quintptr>("command");
    QTest::addColumn<qintptr>("parameter");
    QTest::addColumn<bool>("refused");
    QTest::newRow("SC_SCREENSAVE") << quintptr(SC_SCREENSAVE) << qintptr(0) << true;
    // The low four bits are the system's own.
    QTest::newRow("SC_SCREENSAVE | 3") << quintptr(SC_SCREENSAVE | 3) << qintptr(0) << true;
    QTest::newRow("SC_MONITORPOWER, low power") << quintptr(SC_MONITORPOWER) << qintptr(1) << true;
    QTest::newRow("SC_MONITORPOWER, off") << quintptr(SC_MONITORPOWER) << qintptr(2) << true;
    QTest::newRow("SC_MONITORPOWER | 2, off") << quintptr(SC_MONITORPOWER | 2) << qintptr(2)
                                              << true;
    QTest::newRow("SC_MONITORPOWER, on") << quintptr(SC_MONITORPOWER) << qintptr(-1) << false;
    QTest::newRow("SC_MINIMIZE") << quintptr(SC_MINIMIZE) << qintptr(0) << false;
    QTest::newRow("SC_CLOSE") << quintptr(SC_CLOSE) << qintptr(0) << false;
    QTest::newRow("SC_KEYMENU") << quintptr(SC_KEYMENU) << qintptr(0) << false;
    QTest::newRow("SC_TASKLIST") << quintptr(SC_TASKLIST) << qintptr(0) << false;
    QTest::newRow("0") << quintptr(0) << qintptr(0) << false;
}

void TestScreenSaver::decision()
{
    QFETCH(quintptr, command);
    QFETCH(qintptr, parameter);
    QFETCH(bool, refused);
    QCOMPARE(refuses_system_command(command, parameter), refused);
}

void TestScreenSaver::answer_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<uint>("message");
    QTest::addColumn<quintptr>("command");
    QTest::addColumn<qintptr>("parameter");
    QTest::addColumn<bool>("refused");
    const QByteArray window("windows_generic_MSG");
    QTest::newRow("WM_SYSCOMMAND SC_SCREENSAVE")
        << window << uint(WM_SYSCOMMAND) << quintptr(SC_SCREENSAVE) << qintptr(0) << true;
    QTest::newRow("WM_SYSCOMMAND SC_MONITORPOWER off")
        << window << uint(WM_SYSCOMMAND) << quintptr(SC_MONITORPOWER) << qintptr(2) << true;
    QTest::newRow("WM_SYSCOMMAND SC_MINIMIZE")
        << window << uint(WM_SYSCOMMAND) << quintptr(SC_MINIMIZE) << qintptr(0) << false;
    QTest::newRow("another message with the same parameters")
        << window << uint(WM_COMMAND) << quintptr(SC_SCREENSAVE) << qintptr(0) << false;
    QTest::newRow("another kind of native event")
        << QByteArray("windows_dispatcher_MSG") << uint(WM_SYSCOMMAND) << quintptr(SC_SCREENSAVE)
        << qintptr(0) << false;
}

// What a show window answers while the display is kept awake (on the "windows" platform; on
// "offscreen", the self-test's, nothing is kept awake and nothing refused).
void TestScreenSaver::answer()
{
    QFETCH(QByteArray, type);
    QFETCH(uint, message);
    QFETCH(quintptr, command);
    QFETCH(qintptr, parameter);
    QFETCH(bool, refused);
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("windows"));
    MSG msg{};
    msg.message = message;
    msg.wParam = WPARAM(command);
    msg.lParam = LPARAM(parameter);
    qintptr result = 77;
    {
        const DisplayAwake awake;
        QVERIFY(awake.active());
        QCOMPARE(awake.refuses(type, &msg, &result), refused);
        QCOMPARE(result, refused ? qintptr(0) : qintptr(77));
    }
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "windows"); // Windows' own platform, under Wine too
    QGuiApplication app(argc, argv);
    TestScreenSaver test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screensaver.moc"
