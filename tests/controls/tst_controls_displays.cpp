// Tests of display switching on a real X server: an own Xvfb with a window manager whose one
// framebuffer is cut into RandR monitors, which Qt's xcb platform reports as separate displays
// and whose removal and return it reports as screenRemoved / screenAdded, as with a real
// hot-plug. Keys arrive as real key events.
#include "settings/root.h"
#include "settings/settings.h"
#include "testsupport.h"
#include "views/overlay_player.h"
#include "views/spiderplayer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <memory>

using testsupport::read_file;

namespace {

constexpr int kTimeout = 30000;
// Each monitor is larger than the window's normal 960 x 540 size: the window manager places a
// new window itself (Qt gives it no position hint), and one that does not fit on its monitor
// may land on the neighbouring one before it goes full screen.
constexpr int kMonitorWidth = 1024;
constexpr int kMonitorHeight = 600;
constexpr int kMonitors = 3;

// Warnings and errors printed while a test watches for them.
QStringList g_warnings;

void record_warnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        g_warnings.append(message);
}

QString monitor_name(int index)
{
    return QStringLiteral("M%1").arg(index);
}

QRect monitor_geometry(int index)
{
    return QRect(index * kMonitorWidth, 0, kMonitorWidth, kMonitorHeight);
}

// "1024/270x600/158+2048+0": size in pixels and millimetres (at 96 dpi), then the position.
QString monitor_spec(int index)
{
    const QRect r = monitor_geometry(index);
    return QStringLiteral("%1/%2x%3/%4+%5+%6")
        .arg(r.width())
        .arg(r.width() * 254 / 960)
        .arg(r.height())
        .arg(r.height() * 254 / 960)
        .arg(r.x())
        .arg(r.y());
}

int line_count(const QString &path)
{
    return int(read_file(path).count('\n'));
}

} // namespace

class TestControlsDisplays : public QObject
{
    Q_OBJECT

public:
    explicit TestControlsDisplays(testsupport::XvfbServer *xvfb) : _xvfb(xvfb) {}

private slots:
    void initTestCase();
    void init();

    void next_display_cycles_data();
    void next_display_cycles();
    void removed_display_data();
    void removed_display();
    void failed_save_still_moves();

private:
    // Leaves exactly `count` monitors, M0 .. M(count-1), listed by Qt in that order.
    bool set_displays(int count);
    bool remove_monitor(int index);
    bool add_monitor(int index);
    // True when the window stands full screen on display `index`.
    static bool full_screen_on(const ShowWindow &window, int index);
    void key(SpiderPlayer *window, Qt::Key key);

    testsupport::XvfbServer *_xvfb;
    QTemporaryDir _folder;
    QString _root;
    QString _settings_path;
    std::unique_ptr<QTemporaryDir> _state;
    int _monitors = kMonitors;
};

void TestControlsDisplays::initTestCase()
{
    QVERIFY(_folder.isValid());
    _root = _folder.filePath(QStringLiteral("root"));
    QVERIFY(testsupport::make_clip(_root + QStringLiteral("/media/veggshow.mp4"), 4.0));
    // The default show file too, for a window whose settings file can't be read.
    QVERIFY(testsupport::make_clip(QDir(_root).filePath(DEFAULT_VIDEO), 4.0));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void TestControlsDisplays::init()
{
    ROOT = _root;
    _state = std::make_unique<QTemporaryDir>();
    QVERIFY(_state->isValid());
    _settings_path = _state->filePath(QStringLiteral("settings.json"));
    QVERIFY(write_pinned_settings(_settings_path));
}

bool TestControlsDisplays::remove_monitor(int index)
{
    const testsupport::RunResult r = _xvfb->client(
        QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), monitor_name(index)});
    if (r.exit_code != 0) {
        qWarning("xrandr --delmonitor failed: %s", r.err.constData());
        return false;
    }
    --_monitors;
    return QTest::qWaitFor([&] { return QGuiApplication::screens().size() == _monitors; },
                           kTimeout);
}

bool TestControlsDisplays::add_monitor(int index)
{
    const testsupport::RunResult r =
        _xvfb->client(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"),
                                                 monitor_name(index), monitor_spec(index), "none"});
    if (r.exit_code != 0) {
        qWarning("xrandr --setmonitor failed: %s", r.err.constData());
        return false;
    }
    ++_monitors;
    return QTest::qWaitFor([&] { return QGuiApplication::screens().size() == _monitors; },
                           kTimeout);
}

bool TestControlsDisplays::set_displays(int count)
{
    while (_monitors > 1) {
        if (!remove_monitor(_monitors - 1)) return false;
    }
    while (_monitors < count) {
        if (!add_monitor(_monitors)) return false;
    }
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (int i = 0; i < count; ++i) {
        if (screens.at(i)->geometry() != monitor_geometry(i)) {
            qWarning() << "display" << i << "is" << screens.at(i)->geometry();
            return false;
        }
    }
    return true;
}

bool TestControlsDisplays::full_screen_on(const ShowWindow &window, int index)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    return index < screens.size() && window.isFullScreen() &&
           window.screen() == screens.at(index) &&
           window.geometry() == screens.at(index)->geometry();
}

void TestControlsDisplays::key(SpiderPlayer *window, Qt::Key key)
{
    QTest::keyClick(window->windowHandle(), key);
}

void TestControlsDisplays::next_display_cycles_data()
{
    QTest::addColumn<bool>("error");
    QTest::newRow("playing") << false;
    QTest::newRow("error message") << true;
}

// Three displays, automatic choice: the show starts on display 1; F6 then gives 2, 0 and 1,
// each saved at once. In the error state F6 moves the window with the message alike.
void TestControlsDisplays::next_display_cycles()
{
    QFETCH(bool, error);
    QVERIFY(set_displays(3));
    if (error) ROOT = _folder.path(); // no media/veggshow.mp4 there

    SpiderPlayer window(_settings_path);
    window.show_player();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_VERIFY_WITH_TIMEOUT(full_screen_on(window, 1), kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(window.phase, QString(error ? "ERROR" : "PLAYING"), kTimeout);

    for (const int expected : {2, 0, 1}) {
        key(&window, Qt::Key_F6);
        QCOMPARE(window.settings.screen_index, std::optional<qint64>(expected));
        QCOMPARE(settings_from(_settings_path).screen_index, std::optional<qint64>(expected));
        // The window's own form of the file (the launcher had written no final line ending
        // and the ghost entries as integers).
        const QByteArray text = read_file(_settings_path);
        QVERIFY(text.endsWith(line_ending()));
        QVERIFY(text.contains(QByteArray("    50.0") + line_ending()));
        QTRY_VERIFY2_WITH_TIMEOUT(full_screen_on(window, expected),
                                  qPrintable(QStringLiteral("display %1, window at %2,%3 %4x%5")
                                                 .arg(expected)
                                                 .arg(window.geometry().x())
                                                 .arg(window.geometry().y())
                                                 .arg(window.width())
                                                 .arg(window.height())),
                                  kTimeout);
    }
    if (error) {
        QCOMPARE(window.phase, QStringLiteral("ERROR"));
        QVERIFY(qobject_cast<QLabel *>(window.centralWidget()));
    } else {
        QCOMPARE(window.phase, QStringLiteral("PLAYING"));
    }
}

void TestControlsDisplays::removed_display_data()
{
    QTest::addColumn<bool>("overlay");
    QTest::addColumn<bool>("full_screen");
    QTest::newRow("show window, full screen") << false << true;
    QTest::newRow("show window, normal window") << false << false;
    QTest::newRow("overlay window, full screen") << true << true;
    QTest::newRow("overlay window, normal window") << true << false;
}

// The show on display 1 of two; display 1 is unplugged and plugged back in. Both windows
// follow their display.
void TestControlsDisplays::removed_display()
{
    QFETCH(bool, overlay);
    QFETCH(bool, full_screen);
    QVERIFY(set_displays(2));
    SettingsRecord settings = settings_from(_settings_path);
    settings.screen_index = 1;
    if (overlay) {
        settings.mode = QStringLiteral("continuous_overlay");
        settings.ghost_file = settings.video_file;
    }
    QVERIFY(save_settings_file(_settings_path, settings));

    std::unique_ptr<ShowWindow> made;
    if (overlay)
        made = std::make_unique<OverlayPlayer>(_settings_path, settings);
    else
        made = std::make_unique<SpiderPlayer>(_settings_path);
    ShowWindow &window = *made;
    QVERIFY2(window.error_text.isEmpty(), qPrintable(window.error_text));
    if (full_screen) {
        window.show_player();
    } else {
        window.place_on_display();
        window.show();
    }
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // A normal window stands inside its display, with the window manager's frame around it.
    const auto normal_on = [&](int index) {
        const QList<QScreen *> screens = QGuiApplication::screens();
        return index < screens.size() && !window.isFullScreen() &&
               window.screen() == screens.at(index) &&
               screens.at(index)->geometry().contains(window.geometry().topLeft()) &&
               window.size() == QSize(960, 540);
    };
    const auto on = [&](int index) {
        return full_screen ? full_screen_on(window, index) : normal_on(index);
    };
    QTRY_VERIFY_WITH_TIMEOUT(on(1), kTimeout);

    QVERIFY(remove_monitor(1));
    QTRY_VERIFY_WITH_TIMEOUT(on(0), kTimeout);
    QCOMPARE(window.settings.screen_index, std::optional<qint64>(1));

    QVERIFY(add_monitor(1));
    QTRY_VERIFY_WITH_TIMEOUT(on(1), kTimeout);
    QCOMPARE(settings_from(_settings_path).screen_index, std::optional<qint64>(1));
}

// The settings file lies in a folder that does not exist: F6 still moves the show, nothing is
// reported (no warning naming the file, no error state, no log line) and no file appears. The
// choice lasts while the program runs.
void TestControlsDisplays::failed_save_still_moves()
{
    QVERIFY(set_displays(2));
    const QString missing = _state->filePath(QStringLiteral("gone/settings.json"));
    SpiderPlayer window(missing);
    window.show_player();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_COMPARE_WITH_TIMEOUT(window.phase, QStringLiteral("PLAYING"), kTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(full_screen_on(window, 1), kTimeout);
    const QString log = QDir(ROOT).filePath(QStringLiteral("runtime.log"));
    const int log_lines = line_count(log);

    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(record_warnings);
    key(&window, Qt::Key_F6);
    qInstallMessageHandler(previous);
    QCOMPARE(window.settings.screen_index, std::optional<qint64>(0));
    QTRY_VERIFY_WITH_TIMEOUT(full_screen_on(window, 0), kTimeout);
    QVERIFY2(g_warnings.filter(QStringLiteral("settings")).isEmpty(),
             qPrintable(g_warnings.join(QLatin1Char('\n'))));
    QCOMPARE(window.phase, QStringLiteral("PLAYING"));
    QVERIFY(window.error_text.isEmpty());
    QCOMPARE(line_count(log), log_lines);
    QVERIFY(!QFileInfo::exists(QFileInfo(missing).absolutePath()));

    key(&window, Qt::Key_F6);
    QCOMPARE(window.settings.screen_index, std::optional<qint64>(1));
    QTRY_VERIFY_WITH_TIMEOUT(full_screen_on(window, 1), kTimeout);
}

int main(int argc, char **argv)
{
    // An own X server, three monitors side by side on its one framebuffer. The window manager
    // also keeps a client connected, so that the server keeps its monitors between clients.
    testsupport::XvfbServer xvfb;
    if (!xvfb.start(QSize(kMonitors * kMonitorWidth, kMonitorHeight), true)) {
        std::fprintf(stderr, "tst_controls_displays: cannot start Xvfb with openbox\n");
        return 1;
    }
    for (int i = 0; i < kMonitors; ++i) {
        // M0 takes the place of the output's own monitor; the others stand beside it.
        const testsupport::RunResult r =
            xvfb.client(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), monitor_name(i),
                                                   monitor_spec(i), i == 0 ? "screen" : "none"});
        if (r.exit_code != 0) {
            std::fprintf(stderr, "tst_controls_displays: xrandr --setmonitor failed: %s\n",
                         r.err.constData());
            return 1;
        }
    }
    qputenv("DISPLAY", xvfb.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestControlsDisplays test(&xvfb);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_controls_displays.moc"
