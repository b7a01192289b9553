// Tests of the operator keys on one display (offscreen platform): each key through real key
// events in the loading, playing, paused and error phases, a held key, the application-wide
// context, and F6 with a single display.
#include "settings/root.h"
#include "settings/settings.h"
#include "testsupport.h"
#include "views/spiderplayer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>

using testsupport::read_file;

namespace {

constexpr int kTimeout = 30000;

int line_count(const QString &path)
{
    return int(read_file(path).count('\n'));
}

} // namespace

class TestControlsKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void registration();
    void space_and_r_data();
    void space_and_r();
    void held_space_toggles_once();
    void jump_keys_data();
    void jump_keys();
    void keys_act_from_another_window();
    void full_screen_and_display_keys_data();
    void full_screen_and_display_keys();
    void esc_closes_data();
    void esc_closes();

private:
    // A window on the settings file of this test, in the given phase: "LOADING" (shown, not
    // playing), "PLAYING", "PAUSED", "ERROR" (the media failed while playing) or "MISSING" (the
    // show file is missing from the start; phase "ERROR").
    std::unique_ptr<SpiderPlayer> start_window(const QString &phase);
    void key(SpiderPlayer *window, Qt::Key key);

    QTemporaryDir _folder;
    QString _root;                         // ROOT with media/veggshow.mp4
    QString _empty_root;                   // ROOT without any media
    std::unique_ptr<QTemporaryDir> _state; // a fresh settings folder for each test
    QString _settings_path;
};

void TestControlsKeys::initTestCase()
{
    QVERIFY(_folder.isValid());
    _root = _folder.filePath(QStringLiteral("root"));
    _empty_root = _folder.filePath(QStringLiteral("empty"));
    QVERIFY(QDir().mkpath(_empty_root));
    QVERIFY(testsupport::make_clip(_root + QStringLiteral("/media/veggshow.mp4"), 8.0));
    QCOMPARE(QGuiApplication::screens().size(), 1);
}

void TestControlsKeys::init()
{
    ROOT = _root;
    _state = std::make_unique<QTemporaryDir>();
    QVERIFY(_state->isValid());
    // The file as the launcher leaves it: ghost entries as integers, no final line ending.
    _settings_path = _state->filePath(QStringLiteral("settings.json"));
    QVERIFY(write_pinned_settings(_settings_path));
}

std::unique_ptr<SpiderPlayer> TestControlsKeys::start_window(const QString &phase)
{
    if (phase == QLatin1String("MISSING")) ROOT = _empty_root;
    auto window = std::make_unique<SpiderPlayer>(_settings_path);
    if (phase == QLatin1String("LOADING")) {
        window->show();
    } else {
        window->show_player();
    }
    if (!QTest::qWaitForWindowActive(window.get())) return nullptr;
    if (phase == QLatin1String("MISSING"))
        return window->phase == QLatin1String("ERROR") ? std::move(window) : nullptr;
    if (phase == QLatin1String("LOADING"))
        return window->phase == QLatin1String("LOADING") ? std::move(window) : nullptr;
    // Some way into the clip, so that a restart shows.
    if (!QTest::qWaitFor([&] { return window->player->position() >= 1500; }, kTimeout) ||
        window->phase != QLatin1String("PLAYING"))
        return nullptr;
    if (phase == QLatin1String("PAUSED")) {
        window->player->pause();
        if (!QTest::qWaitFor([&] { return window->phase == QLatin1String("PAUSED"); }, kTimeout))
            return nullptr;
    } else if (phase == QLatin1String("ERROR")) {
        window->media_error(QMediaPlayer::ResourceError, QStringLiteral("Dekoderen stoppet"));
    }
    return window->phase == phase ? std::move(window) : nullptr;
}

// A key press and release delivered to the window the way the platform delivers typed keys.
void TestControlsKeys::key(SpiderPlayer *window, Qt::Key key)
{
    QTest::keyClick(window->windowHandle(), key);
}

void TestControlsKeys::registration()
{
    SpiderPlayer window(_settings_path);
    const QList<int> expected{Qt::Key_Escape, Qt::Key_Space, Qt::Key_F11, Qt::Key_F6, Qt::Key_R,
                              Qt::Key_N,      Qt::Key_P,     Qt::Key_1,   Qt::Key_2,  Qt::Key_3};
    QCOMPARE(window.shortcuts.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QShortcut *shortcut = window.shortcuts.at(i);
        QCOMPARE(shortcut->key(), QKeySequence(expected.at(i)));
        QCOMPARE(shortcut->context(), Qt::ApplicationShortcut);
        QVERIFY(!shortcut->autoRepeat());
        QCOMPARE(shortcut->parent(), &window);
    }
}

void TestControlsKeys::space_and_r_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("restarted");

    QTest::newRow("playing, Space pauses") << "PLAYING" << Qt::Key_Space << "PAUSED" << false;
    QTest::newRow("paused, Space plays") << "PAUSED" << Qt::Key_Space << "PLAYING" << false;
    QTest::newRow("error, Space does nothing") << "ERROR" << Qt::Key_Space << "ERROR" << false;
    QTest::newRow("playing, R restarts") << "PLAYING" << Qt::Key_R << "PLAYING" << true;
    QTest::newRow("paused, R restarts and plays") << "PAUSED" << Qt::Key_R << "PLAYING" << true;
    // The one key that works in the error state: R tries the file again at once, and a file
    // that plays takes the error screen away.
    QTest::newRow("error, R tries again: the file plays")
        << "ERROR" << Qt::Key_R << "PLAYING" << true;
}

void TestControlsKeys::space_and_r()
{
    QFETCH(QString, phase);
    QFETCH(Qt::Key, key);
    QFETCH(QString, expected);
    QFETCH(bool, restarted);

    auto window = start_window(phase);
    QVERIFY(window);
    const qint64 before = window->player->position();
    this->key(window.get(), key);

    QTRY_COMPARE_WITH_TIMEOUT(window->phase, expected, kTimeout);
    if (restarted) QTRY_VERIFY_WITH_TIMEOUT(window->player->position() < 1000, kTimeout);
    if (phase == QLatin1String("ERROR") && expected == QLatin1String("PLAYING")) {
        QTRY_COMPARE_WITH_TIMEOUT(window->centralWidget(), window->video.data(), kTimeout);
        QVERIFY(window->video->isVisible());
        QCOMPARE(window->error_text, QString());
    }
    if (expected == QLatin1String("ERROR")) {
        // The source is still set: a play() here would start the show behind the message.
        QTest::qWait(300);
        QCOMPARE(window->player->playbackState(), QMediaPlayer::StoppedState);
        QCOMPARE(window->phase, QStringLiteral("ERROR"));
        QVERIFY(qobject_cast<QLabel *>(window->centralWidget()));
    }
    if (phase == QLatin1String("PLAYING") && !restarted)
        QVERIFY(window->player->position() >= before);
}

// A held key: the first press fires, the auto-repeated presses that follow do not.
void TestControlsKeys::held_space_toggles_once()
{
    auto window = start_window(QStringLiteral("PLAYING"));
    QVERIFY(window);
    QWindow *handle = window->windowHandle();
    QSignalSpy fired(window->shortcuts.at(1), &QShortcut::activated);

    // As a window system reports a held key: the first press, then release and press pairs
    // marked as auto-repeated, then the real release.
    const QString space = QStringLiteral(" ");
    QTest::simulateEvent(handle, true, Qt::Key_Space, Qt::NoModifier, space, false);
    for (int i = 0; i < 5; ++i) {
        QTest::simulateEvent(handle, false, Qt::Key_Space, Qt::NoModifier, space, true);
        QTest::simulateEvent(handle, true, Qt::Key_Space, Qt::NoModifier, space, true);
    }
    QTest::simulateEvent(handle, false, Qt::Key_Space, Qt::NoModifier, space, false);

    QCOMPARE(fired.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(window->phase, QStringLiteral("PAUSED"), kTimeout);
    QTest::qWait(300);
    QCOMPARE(window->phase, QStringLiteral("PAUSED"));

    // Pressed again after the release, the key fires again.
    key(window.get(), Qt::Key_Space);
    QCOMPARE(fired.count(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(window->phase, QStringLiteral("PLAYING"), kTimeout);
}

void TestControlsKeys::jump_keys_data()
{
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<qint64>("target"); // -1: the key does nothing
    // Ghost entries 1, 2 and 3 s; the show stands paused at 1.5 s.
    QTest::newRow("N: next entry") << Qt::Key_N << qint64(2000);
    QTest::newRow("P: previous entry") << Qt::Key_P << qint64(1000);
    QTest::newRow("1: start") << Qt::Key_1 << qint64(0);
    QTest::newRow("2: first entry") << Qt::Key_2 << qint64(1000);
    QTest::newRow("3: nothing") << Qt::Key_3 << qint64(-1);
}

void TestControlsKeys::jump_keys()
{
    QFETCH(Qt::Key, key);
    QFETCH(qint64, target);

    SettingsRecord settings = settings_from(_settings_path);
    settings.ghost_entries_seconds = {1.0, 2.0, 3.0};
    QVERIFY(save_settings_file(_settings_path, settings));
    auto window = start_window(QStringLiteral("PAUSED"));
    QVERIFY(window);
    window->player->setPosition(1500);
    QTRY_COMPARE_WITH_TIMEOUT(window->player->position(), qint64(1500), kTimeout);

    this->key(window.get(), key);
    if (target < 0) {
        QTest::qWait(300);
        QCOMPARE(window->player->position(), qint64(1500));
        QCOMPARE(window->phase, QStringLiteral("PAUSED"));
        return;
    }
    // The jump lands on the target and plays on from there.
    QTRY_COMPARE_WITH_TIMEOUT(window->phase, QStringLiteral("PLAYING"), kTimeout);
    const qint64 position = window->player->position();
    QVERIFY2(position >= target && position < target + 900,
             qPrintable(QStringLiteral("position %1, target %2").arg(position).arg(target)));
}

// The shortcuts are application-wide: typed into another window of the program, they still act.
void TestControlsKeys::keys_act_from_another_window()
{
    auto window = start_window(QStringLiteral("PLAYING"));
    QVERIFY(window);
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!window->isActiveWindow());

    QTest::keyClick(other.windowHandle(), Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(window->phase, QStringLiteral("PAUSED"), kTimeout);
}

// F11 and F6 act in every phase, the error state included. With one display, F6 makes the
// automatic choice explicit (0), saves it, and leaves the show where it is.
void TestControlsKeys::full_screen_and_display_keys_data()
{
    QTest::addColumn<QString>("phase");
    QTest::newRow("playing") << "PLAYING";
    QTest::newRow("media error") << "ERROR";
    QTest::newRow("show file missing") << "MISSING";
}

void TestControlsKeys::full_screen_and_display_keys()
{
    QFETCH(QString, phase);

    auto window = start_window(phase);
    QVERIFY(window);
    const QString expected_phase = phase == QLatin1String("MISSING") ? "ERROR" : phase;
    QScreen *screen = QGuiApplication::screens().first();
    const auto full_screen_here = [&] {
        return window->isFullScreen() && window->screen() == screen &&
               window->geometry() == screen->geometry();
    };
    QTRY_VERIFY_WITH_TIMEOUT(full_screen_here(), kTimeout);
    const QRect shown = window->geometry();

    // F6 on the full-screen show with one display: 0 is saved, and the show stays where it is.
    key(window.get(), Qt::Key_F6);
    QCOMPARE(window->settings.screen_index, std::optional<qint64>(0));
    QCOMPARE(settings_from(_settings_path).screen_index, std::optional<qint64>(0));
    QVERIFY(full_screen_here());
    QTest::qWait(200);
    QVERIFY(full_screen_here());
    QCOMPARE(window->geometry(), shown);

    // F11 toggles both ways.
    key(window.get(), Qt::Key_F11);
    QVERIFY(!window->isFullScreen());
    QTRY_COMPARE_WITH_TIMEOUT(window->size(), QSize(960, 540), kTimeout);
    key(window.get(), Qt::Key_F11);
    QTRY_VERIFY_WITH_TIMEOUT(full_screen_here(), kTimeout);

    // F6 on a normal window: it ends full screen.
    key(window.get(), Qt::Key_F11);
    QTRY_COMPARE_WITH_TIMEOUT(window->size(), QSize(960, 540), kTimeout);
    key(window.get(), Qt::Key_F6);
    QTRY_VERIFY_WITH_TIMEOUT(full_screen_here(), kTimeout);
    QCOMPARE(settings_from(_settings_path).screen_index, std::optional<qint64>(0));

    QCOMPARE(window->phase, expected_phase);
    if (expected_phase == QLatin1String("ERROR"))
        QVERIFY(qobject_cast<QLabel *>(window->centralWidget()));

    // The window's save: its own record, ghost entries as reals (the launcher had written
    // them as integers), one final line ending; no temporary file left behind.
    const QByteArray text = read_file(_settings_path);
    QVERIFY(text.endsWith(line_ending()));
    QVERIFY(!text.endsWith(line_ending() + line_ending()));
    const std::optional<JsonValue> saved = testsupport::read_json(_settings_path);
    QVERIFY(saved);
    QCOMPARE(
        testsupport::keys_of(*saved),
        QStringList({"video_file", "screen_index", "playlist", "mode", "ghost_file",
                     "ghost_gap_seconds", "playback_rate", "ghost_entries_seconds", "show_title"}));
    const JsonValue *entries = saved->find(QStringLiteral("ghost_entries_seconds"));
    QVERIFY(entries && entries->elements().size() == 3);
    for (const JsonValue &entry : entries->elements())
        QVERIFY(entry.is_real());
    QVERIFY(text.contains(QByteArray("    10.0,") + line_ending()));
    QVERIFY(saved->find(QStringLiteral("screen_index"))->is_integer());
    QVERIFY(!QFileInfo::exists(_state->filePath(QStringLiteral("settings.tmp"))));
}

void TestControlsKeys::esc_closes_data()
{
    QTest::addColumn<QString>("phase");
    QTest::newRow("loading") << "LOADING";
    QTest::newRow("playing") << "PLAYING";
    QTest::newRow("paused") << "PAUSED";
    QTest::newRow("media error") << "ERROR";
    QTest::newRow("show file missing") << "MISSING";
}

// Esc closes the window in every phase; being the only window, its closing ends the event loop.
void TestControlsKeys::esc_closes()
{
    QFETCH(QString, phase);

    auto window = start_window(phase);
    QVERIFY(window);
    const QString log = QDir(ROOT).filePath(QStringLiteral("runtime.log"));
    const int log_lines = line_count(log);

    // The key arrives inside the application's event loop, as it does in the program.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(1); });
    guard.start(kTimeout);
    QTimer::singleShot(0, window.get(), [&] { key(window.get(), Qt::Key_Escape); });
    QCOMPARE(QApplication::exec(), 0);

    QCOMPARE(window->phase, QStringLiteral("CLOSED"));
    QVERIFY(window->closing);
    QVERIFY(!window->isVisible());
    QCOMPARE(window->player->playbackState(), QMediaPlayer::StoppedState);
    QCOMPARE(line_count(log), log_lines); // closing is no error
}

int main(int argc, char **argv)
{
    // One offscreen display without the platform's simulated window frame: the frame would
    // shift a window that is moved before it goes full screen by its 2-pixel border, which no
    // real window system does to a full-screen window.
    QTemporaryDir platform;
    QFile config(platform.filePath(QStringLiteral("screens.json")));
    if (!platform.isValid() || !config.open(QIODevice::WriteOnly) ||
        config.write(R"({"windowFrameMargins": false, "screens": [)"
                     R"({"name": "only", "x": 0, "y": 0, "width": 800, "height": 800}]})") < 0)
        return 1;
    config.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
    QApplication app(argc, argv);
    TestControlsKeys test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_controls_keys.moc"
