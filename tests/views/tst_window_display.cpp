// The display choice: which screen the show window goes to for a given set of screens.
//
// The offscreen platform fixes its screens when the application starts, so every case runs this
// executable again as a child ("probe" mode) with a screen configuration of its own; the child
// reports what the window did and the test compares.
#include "settings/root.h"
#include "testsupport.h"
#include "views/spiderplayer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <cstring>

namespace {

// Screens side by side, each a different size, named S0, S1, ... (the platform lists them in
// the order of their names; the first is the primary one).
QByteArray screen_configuration(int count)
{
    static const QRect geometries[] = {QRect(0, 0, 1024, 768), QRect(1024, 0, 800, 600),
                                       QRect(1824, 100, 640, 480)};
    QByteArray screens;
    for (int i = 0; i < count; ++i) {
        const QRect g = geometries[i];
        screens += QStringLiteral("%1{\"name\": \"S%2\", \"x\": %3, \"y\": %4, \"width\": %5, "
                                  "\"height\": %6}")
                       .arg(i ? QStringLiteral(", ") : QString())
                       .arg(i)
                       .arg(g.x())
                       .arg(g.y())
                       .arg(g.width())
                       .arg(g.height())
                       .toUtf8();
    }
    return "{\"windowFrameMargins\": false, \"screens\": [" + screens + "]}";
}

QString rect_text(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3x%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// Probe mode: argv = program --probe settings.json root [place-only]. Prints one "key=value"
// per line as it goes.
int probe(int argc, char **argv)
{
    QApplication app(argc, argv);
    ROOT = QString::fromLocal8Bit(argv[3]);
    SpiderPlayer window(QString::fromLocal8Bit(argv[2]));
    auto say = [](const QString &key, const QString &value) {
        std::printf("%s=%s\n", qPrintable(key), qPrintable(value));
        std::fflush(stdout);
    };
    say(QStringLiteral("screens"), QString::number(QGuiApplication::screens().size()));
    say(QStringLiteral("display_index"), QString::number(window.display_index()));
    window.place_on_display();
    // Placing makes no native window: the window system makes it on the chosen screen.
    say(QStringLiteral("native_window"),
        window.windowHandle() ? QStringLiteral("yes") : QStringLiteral("no"));
    say(QStringLiteral("placed_screen"),
        window.screen() ? window.screen()->name() : QStringLiteral("-"));
    say(QStringLiteral("placed_at"), QStringLiteral("%1,%2").arg(window.x()).arg(window.y()));
    if (argc > 4) // without a screen the platform can't show a window at all
        return 0;
    window.show_player();
    QTest::qWait(200);
    say(QStringLiteral("shown_screen"), window.windowHandle() && window.windowHandle()->screen()
                                            ? window.windowHandle()->screen()->name()
                                            : QStringLiteral("-"));
    say(QStringLiteral("full_screen"),
        window.isFullScreen() ? QStringLiteral("yes") : QStringLiteral("no"));
    say(QStringLiteral("geometry"), rect_text(window.geometry()));
    say(QStringLiteral("phase"), window.phase);
    QFile log(QDir(ROOT).filePath(QStringLiteral("runtime.log")));
    if (log.open(QIODevice::ReadOnly))
        say(QStringLiteral("log"), QString::fromUtf8(log.readAll()).trimmed().section(' ', 1));
    return 0;
}

} // namespace

class TestDisplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void chooses_display_data();
    void chooses_display();
    void no_display_at_all();

private:
    QMap<QString, QString> run_probe(int screens, const QString &screen_index,
                                     bool place_only = false);

    QTemporaryDir _folder;
    QString _clip;
};

void TestDisplay::initTestCase()
{
    QVERIFY(_folder.isValid());
    _clip = _folder.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(testsupport::make_clip(_clip, 2, QSize(160, 120), 5));
}

QMap<QString, QString> TestDisplay::run_probe(int screens, const QString &screen_index,
                                              bool place_only)
{
    QTemporaryDir case_folder;
    const QString config = case_folder.filePath(QStringLiteral("screens.json"));
    const QString settings = case_folder.filePath(QStringLiteral("settings.json"));
    QFile config_file(config);
    config_file.open(QIODevice::WriteOnly);
    config_file.write(screen_configuration(screens));
    config_file.close();
    QFile settings_file(settings);
    settings_file.open(QIODevice::WriteOnly);
    settings_file.write(QStringLiteral("{\"mode\": \"precomposed\", \"video_file\": \"%1\", "
                                       "\"screen_index\": %2}")
                            .arg(_clip, screen_index)
                            .toUtf8());
    settings_file.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       QStringLiteral("offscreen:configfile=") + config);
    QStringList arguments{QStringLiteral("--probe"), settings, case_folder.path()};
    if (place_only) arguments.append(QStringLiteral("place-only"));
    const testsupport::RunResult result =
        testsupport::run(QCoreApplication::applicationFilePath(), arguments, environment, 60000);
    QMap<QString, QString> answers;
    answers.insert(QStringLiteral("exit"), result.finished ? QString::number(result.exit_code)
                                                           : QStringLiteral("timed out"));
    for (const QByteArray &line : result.out.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            answers.insert(QString::fromUtf8(line.left(equals)),
                           QString::fromUtf8(line.mid(equals + 1)));
    }
    if (answers.value(QStringLiteral("exit")) != QLatin1String("0"))
        std::fprintf(stderr, "probe output:\n%s\n%s\n", result.out.constData(),
                     result.err.constData());
    return answers;
}

void TestDisplay::chooses_display_data()
{
    QTest::addColumn<int>("screens");
    QTest::addColumn<QString>("screen_index"); // JSON
    QTest::addColumn<int>("display");
    QTest::addColumn<QString>("geometry");

    const QString s0 = QStringLiteral("0,0 1024x768");
    const QString s1 = QStringLiteral("1024,0 800x600");
    const QString s2 = QStringLiteral("1824,100 640x480");
    QTest::newRow("one display, automatic") << 1 << "null" << 0 << s0;
    QTest::newRow("two displays, automatic: the second") << 2 << "null" << 1 << s1;
    QTest::newRow("three displays, automatic: the second") << 3 << "null" << 1 << s1;
    QTest::newRow("two displays, index 0") << 2 << "0" << 0 << s0;
    QTest::newRow("three displays, index 2") << 3 << "2" << 2 << s2;
    QTest::newRow("two displays, index 2 is too large") << 2 << "2" << 0 << s0;
    QTest::newRow("two displays, index 5 is too large") << 2 << "5" << 0 << s0;
    QTest::newRow("one display, index 1 is too large") << 1 << "1" << 0 << s0;
}

void TestDisplay::chooses_display()
{
    QFETCH(int, screens);
    QFETCH(QString, screen_index);
    QFETCH(int, display);
    QFETCH(QString, geometry);

    const QMap<QString, QString> answers = run_probe(screens, screen_index);
    QCOMPARE(answers.value(QStringLiteral("exit")), QStringLiteral("0"));
    QCOMPARE(answers.value(QStringLiteral("screens")), QString::number(screens));
    QCOMPARE(answers.value(QStringLiteral("display_index")), QString::number(display));
    const QString name = QStringLiteral("S%1").arg(display);
    QCOMPARE(answers.value(QStringLiteral("native_window")), QStringLiteral("no"));
    QCOMPARE(answers.value(QStringLiteral("placed_screen")), name);
    QCOMPARE(answers.value(QStringLiteral("placed_at")), geometry.section(QLatin1Char(' '), 0, 0));
    QCOMPARE(answers.value(QStringLiteral("shown_screen")), name);
    QCOMPARE(answers.value(QStringLiteral("full_screen")), QStringLiteral("yes"));
    QCOMPARE(answers.value(QStringLiteral("geometry")), geometry);
    QCOMPARE(answers.value(QStringLiteral("phase")), QStringLiteral("PLAYING"));
}

void TestDisplay::no_display_at_all()
{
    for (const QString &screen_index : {QStringLiteral("null"), QStringLiteral("1")}) {
        const QMap<QString, QString> answers = run_probe(0, screen_index, true);
        QCOMPARE(answers.value(QStringLiteral("exit")), QStringLiteral("0"));
        QCOMPARE(answers.value(QStringLiteral("screens")), QStringLiteral("0"));
        QCOMPARE(answers.value(QStringLiteral("display_index")), QStringLiteral("0"));
        // Placement did nothing: no screen, no native window.
        QCOMPARE(answers.value(QStringLiteral("native_window")), QStringLiteral("no"));
        QCOMPARE(answers.value(QStringLiteral("placed_screen")), QStringLiteral("-"));
        QCOMPARE(answers.value(QStringLiteral("placed_at")), QStringLiteral("0,0"));
    }
    // The full-screen start without a display: no crash; the show waits for one and says so.
    const QMap<QString, QString> answers = run_probe(0, QStringLiteral("null"));
    QCOMPARE(answers.value(QStringLiteral("exit")), QStringLiteral("0"));
    QCOMPARE(answers.value(QStringLiteral("full_screen")), QStringLiteral("no"));
    QCOMPARE(answers.value(QStringLiteral("shown_screen")), QStringLiteral("-"));
    QCOMPARE(answers.value(QStringLiteral("log")),
             QString::fromUtf8("Ingen skjerm er koblet til; showet starter når en skjerm kommer "
                               "til"));
}

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--probe") == 0) return probe(argc, argv);
    QCoreApplication app(argc, argv);
    TestDisplay test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_display.moc"
