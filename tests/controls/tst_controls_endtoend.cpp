// End-to-end test of the display choice: the packaged program on an own Xvfb with a window
// manager and two RandR monitors, driven with xdotool. F6 moves the show and saves the choice;
// Esc ends the program; the next start places the show on the saved display.
#include "settings/settings.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using testsupport::read_file;

namespace {

constexpr int kTimeout = 60000;
// Monitors larger than the window's normal 960 x 540 size, which the window manager places
// before the window goes full screen.
constexpr int kWidth = 1024;
constexpr int kHeight = 600;

QRect monitor_geometry(int index)
{
    return QRect(index * kWidth, 0, kWidth, kHeight);
}

// The number after `label` on its line of xwininfo's output, or nothing.
std::optional<int> field(const QByteArray &text, const QByteArray &label)
{
    const int at = text.indexOf(label);
    if (at < 0) return std::nullopt;
    const int end = text.indexOf('\n', at);
    bool ok = false;
    const int value = text.mid(at + label.size(), end - at - label.size()).trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

class TestControlsEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void f6_choice_survives_restart();

private:
    bool start_show();
    // The id of the show's mapped window, once it is there.
    QString show_window();
    // The window's position and size on the X screen, as the X server has it.
    QRect geometry_of(const QString &window) const;
    bool xdotool(const QStringList &arguments) const;

    testsupport::XvfbServer _xvfb;
    QTemporaryDir _folder;
    QString _installation;
    QString _state;
    QString _settings_path;
    std::unique_ptr<QProcess> _show;
};

void TestControlsEndToEnd::initTestCase()
{
    QVERIFY(_folder.isValid());
    const QString clip = _folder.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(testsupport::make_clip(clip, 4.0));
    _installation = _folder.filePath(QStringLiteral("Vorlune"));
    QVERIFY(testsupport::make_installation(_installation, clip));
    _state = _folder.filePath(QStringLiteral("state"));
    _settings_path = _state + QStringLiteral("/Vorlune/settings.json");

    // Two monitors side by side on one framebuffer; Qt's xcb platform sees two displays.
    QVERIFY(_xvfb.start(QSize(2 * kWidth, kHeight), true));
    for (int i = 0; i < 2; ++i) {
        const QRect r = monitor_geometry(i);
        const testsupport::RunResult set = _xvfb.client(
            QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("M%1").arg(i),
                                       QStringLiteral("%1/%2x%3/%4+%5+%6")
                                           .arg(r.width())
                                           .arg(r.width() * 254 / 960)
                                           .arg(r.height())
                                           .arg(r.height() * 254 / 960)
                                           .arg(r.x())
                                           .arg(r.y()),
                                       i == 0 ? QStringLiteral("screen") : QStringLiteral("none")});
        QVERIFY2(set.exit_code == 0, set.err.constData());
    }
    const testsupport::RunResult monitors =
        _xvfb.client(QStringLiteral("xrandr"), {QStringLiteral("--listmonitors")});
    QVERIFY2(monitors.out.contains("Monitors: 2"), monitors.out.constData());
}

void TestControlsEndToEnd::init()
{
    QVERIFY(_xvfb.keep_window_manager());
}

void TestControlsEndToEnd::cleanup()
{
    if (_show && _show->state() != QProcess::NotRunning) {
        _show->kill();
        _show->waitForFinished(5000);
    }
    _show.reset();
}

bool TestControlsEndToEnd::start_show()
{
    QProcessEnvironment environment = _xvfb.environment(QProcessEnvironment::systemEnvironment());
    environment.insert(QStringLiteral("LOCALAPPDATA"), _state);
    _show = std::make_unique<QProcess>();
    _show->setProcessEnvironment(environment);
    _show->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _show->start(QDir(_installation).filePath(QStringLiteral("Vorlune")), {});
    return _show->waitForStarted(10000);
}

QString TestControlsEndToEnd::show_window()
{
    QString window;
    const bool found_one = QTest::qWaitFor(
        [&] {
            const testsupport::RunResult found =
                _xvfb.client(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), QStringLiteral("Halloween")});
            window = QString::fromLatin1(found.out).section(QLatin1Char('\n'), 0, 0).trimmed();
            return !window.isEmpty();
        },
        kTimeout);
    return found_one ? window : QString();
}

QRect TestControlsEndToEnd::geometry_of(const QString &window) const
{
    const testsupport::RunResult info =
        _xvfb.client(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    const auto x = field(info.out, "Absolute upper-left X:");
    const auto y = field(info.out, "Absolute upper-left Y:");
    const auto width = field(info.out, "Width:");
    const auto height = field(info.out, "Height:");
    if (info.exit_code != 0 || !x || !y || !width || !height) return QRect();
    return QRect(*x, *y, *width, *height);
}

bool TestControlsEndToEnd::xdotool(const QStringList &arguments) const
{
    return _xvfb.client(QStringLiteral("xdotool"), arguments).exit_code == 0;
}

void TestControlsEndToEnd::f6_choice_survives_restart()
{
    // First start: no choice saved, so the show takes the second display.
    QVERIFY(start_show());
    QString window = show_window();
    QVERIFY2(!window.isEmpty(), "the show window did not appear");
    QTRY_COMPARE_WITH_TIMEOUT(geometry_of(window), monitor_geometry(1), kTimeout);
    QCOMPARE(settings_from(_settings_path).screen_index, std::nullopt);

    // F6: the show moves to display 0, and the window saves the choice.
    QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F6")}));
    QTRY_COMPARE_WITH_TIMEOUT(geometry_of(window), monitor_geometry(0), kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(settings_from(_settings_path).screen_index, std::optional<qint64>(0),
                              kTimeout);
    QVERIFY(read_file(_settings_path).endsWith(line_ending())); // the window's save

    // Esc ends the program.
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    QVERIFY(_show->waitForFinished(kTimeout));
    QCOMPARE(_show->exitStatus(), QProcess::NormalExit);
    QCOMPARE(_show->exitCode(), 0);
    QCOMPARE(settings_from(_settings_path).screen_index, std::optional<qint64>(0));

    // Next start: the launcher rewrites the file, keeps screen_index, and the show opens on
    // display 0.
    QVERIFY(start_show());
    window = show_window();
    QVERIFY2(!window.isEmpty(), "the show window did not appear after the restart");
    QTRY_COMPARE_WITH_TIMEOUT(geometry_of(window), monitor_geometry(0), kTimeout);
    QVERIFY(!read_file(_settings_path).endsWith(line_ending())); // the launcher's pinned write
    QCOMPARE(settings_from(_settings_path).screen_index, std::optional<qint64>(0));

    QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    QVERIFY(_show->waitForFinished(kTimeout));
    QCOMPARE(_show->exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestControlsEndToEnd)
#include "tst_controls_endtoend.moc"
