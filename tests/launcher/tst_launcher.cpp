// The launcher as a process: command line and exit codes, the pinned settings, the single
// instance, the state folder and the installation root, run from test-made installation folders.
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using testsupport::read_file;

namespace {

constexpr int kStartTimeoutMs = 60000;

// The file the launcher writes on a first run, byte for byte, with `screen_index` and
// `ghost_file` as given: lines end in CR LF on Windows.
QByteArray pinned_text(const QByteArray &screen_index = "null",
                       const QByteArray &ghost_file = "../Production/Spokelse-vegg-runway-v1/"
                                                      "Tre-skremmende-spokelser-runway-v4/"
                                                      "tre-skremmende-spokelser-runway-v4.mp4")
{
    QByteArray text = "{\n"
           "  \"video_file\": \"media/veggshow.mp4\",\n"
           "  \"screen_index\": " +
           screen_index +
           ",\n"
           "  \"playlist\": [],\n"
           "  \"mode\": \"precomposed\",\n"
           "  \"ghost_file\": \"" +
           ghost_file +
           "\",\n"
           "  \"ghost_gap_seconds\": 10,\n"
           "  \"playback_rate\": 1.0,\n"
           "  \"ghost_entries_seconds\": [\n"
           "    10,\n"
           "    30,\n"
           "    50\n"
           "  ],\n"
           "  \"show_title\": \"Godkjent original fra 30. oktober\"\n"
           "}";
#ifdef Q_OS_WIN
    text.replace("\n", "\r\n");
#endif
    return text;
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The process id that a QLockFile file names (0 when there is none).
qint64 lock_owner(const QString &lock)
{
    return read_file(lock).split('\n').first().toLongLong();
}

// Waits until `condition` holds or `process` has ended; true when the condition holds.
template <typename Condition>
bool wait_while_running(QProcess &process, Condition condition, int timeout_ms = kStartTimeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (process.state() == QProcess::NotRunning || waited.elapsed() > timeout_ms)
            return condition();
        process.waitForFinished(100);
    }
    return true;
}

// A process id that no process has any more.
qint64 dead_process_id()
{
    QProcess gone;
#ifdef Q_OS_WIN
    gone.start(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), QStringLiteral("exit")});
#else
    gone.start(QStringLiteral("true"), {});
#endif
    if (!gone.waitForStarted(10000)) return 0;
    const qint64 id = gone.processId(); // still known until the process has been waited for
    gone.waitForFinished(10000);
    return id;
}

} // namespace

class TestLauncher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void command_line_data();
    void command_line();
    void self_test_prefixes_write_report_data();
    void self_test_prefixes_write_report();
    void windowed_prefix_data();
    void windowed_prefix(); // and the end by Esc
    void pins_settings_data();
    void pins_settings();
    void second_start_leaves_first_running();
    void stale_lock_is_taken_over_data();
    void stale_lock_is_taken_over();
    void state_folder_below_home();
    void missing_video_message_box();
    void state_that_cannot_be_written_data();
    void state_that_cannot_be_written();
    void root_follows_symbolic_link();

private:
    // Starts the installed launcher (output discarded) in `environment`.
    std::unique_ptr<QProcess> start(const QStringList &arguments,
                                    const QProcessEnvironment &environment,
                                    const QString &program = QString());
    // Ends a started launcher and waits for it.
    void end(QProcess &process);

    std::unique_ptr<QTemporaryDir> _base;
    QString _install;  // the installation folder, with the shipped video
    QString _launcher; // its launcher
    QString _local;    // LOCALAPPDATA
    QString _state;    // the state folder below it
    QProcessEnvironment _environment;
    QList<QProcess *> _running;
};

void TestLauncher::init()
{
    _base = std::make_unique<QTemporaryDir>();
    QVERIFY(_base->isValid());
    _install = _base->filePath(QStringLiteral("install"));
    _launcher = QDir(_install).filePath(testsupport::executable_name(QStringLiteral("Vorlune")));
    QVERIFY(testsupport::make_installation(
        _install, QDir(testsupport::bin_folder()).filePath(QStringLiteral("media/veggshow.mp4"))));
    QVERIFY(QFileInfo(_launcher).isExecutable());
    _local = _base->filePath(QStringLiteral("local"));
    _state = QDir(_local).filePath(QStringLiteral("Vorlune"));
    _environment = testsupport::offscreen_environment(_local);
}

void TestLauncher::cleanup()
{
    for (QProcess *process : std::as_const(_running)) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
    _running.clear();
    _base.reset();
}

std::unique_ptr<QProcess> TestLauncher::start(const QStringList &arguments,
                                              const QProcessEnvironment &environment,
                                              const QString &program)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(program.isEmpty() ? _launcher : program, arguments);
    process->waitForStarted(10000);
    _running.append(process.get());
    return process;
}

void TestLauncher::end(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
    _running.removeAll(&process);
}

void TestLauncher::command_line_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("names"); // what the error message must name; empty for help

    QTest::newRow("-h") << QStringList{"-h"} << 0 << QString();
    QTest::newRow("--help") << QStringList{"--help"} << 0 << QString();
    QTest::newRow("--he") << QStringList{"--he"} << 0 << QString();
    QTest::newRow("help after other options")
        << QStringList{"--windowed", "--help"} << 0 << QString();
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "--bogus";
    QTest::newRow("unknown short option") << QStringList{"-x"} << 2 << "-x";
    QTest::newRow("positional argument") << QStringList{"show.mp4"} << 2 << "show.mp4";
    QTest::newRow("--report without a value") << QStringList{"--report"} << 2 << "--report";
    QTest::newRow("--report followed by an option")
        << QStringList{"--report", "--windowed"} << 2 << "--report";
    QTest::newRow("--self-test with a value") << QStringList{"--self-test=x"} << 2 << "--self-test";
    QTest::newRow("--windowed with a value") << QStringList{"--windowed=1"} << 2 << "--windowed";
}

void TestLauncher::command_line()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, names);

    const testsupport::RunResult result =
        testsupport::run(_launcher, arguments, _environment, kStartTimeoutMs);
    QVERIFY2(result.finished, "the launcher did not end by itself");
    QCOMPARE(result.exit_code, code);
    const QByteArray usage = "usage: Vorlune [-h] [--self-test] [--report REPORT] [--windowed]";
    if (code == 0) {
        QVERIFY2(result.out.startsWith(usage), result.out.constData());
        for (const char *option : {"--self-test", "--report REPORT", "--windowed", "--help"})
            QVERIFY2(result.out.contains(option), option);
        QCOMPARE(result.err, QByteArray());
    } else {
        QCOMPARE(result.out, QByteArray());
        QVERIFY2(result.err.startsWith(usage), result.err.constData());
        QVERIFY2(result.err.contains("error:"), result.err.constData());
        QVERIFY2(result.err.contains(names.toUtf8()), result.err.constData());
    }
    // Nothing was prepared: no state folder, no settings, no lock.
    QVERIFY(!QFileInfo::exists(_local));
}

void TestLauncher::self_test_prefixes_write_report_data()
{
    QTest::addColumn<QString>("folder"); // of the report, below the test's folder
    QTest::newRow("ASCII") << QStringLiteral("reports");
    // Greek and Cyrillic letters lie outside every Western ANSI code page of Windows: the path
    // survives only when the command line is read as wide text.
    QTest::newRow("letters outside the ANSI code page") << QStringLiteral("rapport-\u03a9-\u0436-\u00f8");
}

void TestLauncher::self_test_prefixes_write_report()
{
    QFETCH(QString, folder);

    // Without the video the self-test ends at the video check: quick, and still a report.
    QVERIFY(QFile::remove(QDir(_install).filePath(QStringLiteral("media/veggshow.mp4"))));
    const QString temp = _base->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(temp));
    QProcessEnvironment environment = _environment;
    testsupport::set_temporary_folder(environment, temp);
    const QString report = _base->filePath(folder + QStringLiteral("/check.json"));

    const testsupport::RunResult result =
        testsupport::run(_launcher, {QStringLiteral("--self"), QStringLiteral("--rep=") + report},
                         environment, kStartTimeoutMs);
    QVERIFY(result.finished);
    QCOMPARE(result.exit_code, 1);
    const std::optional<JsonValue> written = testsupport::read_json(report);
    QVERIFY2(written && written->is_object(), "no self-test report");
    const JsonValue *errors = written->find(QStringLiteral("errors"));
    QVERIFY(errors && errors->is_array() && errors->elements().size() == 1);
    QCOMPARE(errors->elements().front().to_string(), QStringLiteral("Missing bundled video"));
    // A self-test keeps its state in a temporary folder and removes it.
    QVERIFY(!QFileInfo::exists(_local));
    QCOMPARE(QDir(temp).entryList({QStringLiteral("halloween-package-check-*")},
                                  QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void TestLauncher::windowed_prefix_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("size");

    QTest::newRow("--wind: a 960 x 540 window") << QStringList{"--wind"} << "960x540";
    QTest::newRow("no option: full screen") << QStringList{} << "1024x768";
}

void TestLauncher::windowed_prefix()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, size);
#ifdef Q_OS_WIN
    QSKIP("drives an X server; tools/windows-check.sh runs the Windows show under Wine");
#endif

    testsupport::XvfbServer xvfb;
    QVERIFY(xvfb.start(QSize(1024, 768), true));
    auto show = start(arguments, xvfb.environment(_environment));
    const testsupport::RunResult found = xvfb.client(
        QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
         QStringLiteral("--name"), QStringLiteral("^Halloween")},
        kStartTimeoutMs);
    QVERIFY2(found.exit_code == 0, "no show window appeared");
    const QByteArray window = found.out.split('\n').first().trimmed();
    // The window manager may still be arranging the window: wait for the size to settle.
    QString geometry;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000) {
        const testsupport::RunResult result =
            xvfb.client(QStringLiteral("xdotool"),
                        {QStringLiteral("getwindowgeometry"), QString::fromLatin1(window)});
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("Geometry: (\\d+x\\d+)"))
                .match(QString::fromUtf8(result.out));
        geometry = match.captured(1);
        if (geometry == size) break;
        QTest::qWait(200);
    }
    QCOMPARE(geometry, size);
    QCOMPARE(show->state(), QProcess::Running);
    const QString lock = QDir(_state).filePath(QStringLiteral("player.lock"));
    QCOMPARE(lock_owner(lock), show->processId());

    // Esc ends the show: the event loop returns 0 and the lock is released.
    for (int attempt = 0; attempt < 10 && show->state() != QProcess::NotRunning; ++attempt) {
        xvfb.client(QStringLiteral("xdotool"),
                    {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                     QString::fromLatin1(window), QStringLiteral("key"), QStringLiteral("Escape")});
        show->waitForFinished(3000);
    }
    QCOMPARE(show->state(), QProcess::NotRunning);
    _running.removeAll(show.get());
    QCOMPARE(show->exitStatus(), QProcess::NormalExit);
    QCOMPARE(show->exitCode(), 0);
    QVERIFY(!QFileInfo::exists(lock));
}

void TestLauncher::pins_settings_data()
{
    QTest::addColumn<QByteArray>("before"); // empty: no file
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("first run") << QByteArray() << pinned_text();
    QTest::newRow("playlist, rate 2, display 1")
        << QByteArray("{\"video_file\": \"other.mp4\", \"screen_index\": 1, \"playlist\": "
                      "[{\"file\": \"a.mp4\"}], \"mode\": \"playlist\", \"ghost_file\": "
                      "\"spook.mp4\", \"ghost_gap_seconds\": 12.5, \"playback_rate\": 2, "
                      "\"ghost_entries_seconds\": [5, 15], \"show_title\": \"Annen\", "
                      "\"extra\": true}")
        << pinned_text("1", "spook.mp4");
    QTest::newRow("not JSON") << QByteArray("{\"screen_index\": 1,") << pinned_text();
}

void TestLauncher::pins_settings()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    const QString settings = QDir(_state).filePath(QStringLiteral("settings.json"));
    if (!before.isEmpty()) QVERIFY(write_file(settings, before));
    auto show = start({}, _environment);
    const QString lock = QDir(_state).filePath(QStringLiteral("player.lock"));
    QVERIFY2(wait_while_running(*show, [&] { return QFileInfo::exists(lock); }),
             "the show did not start");
    QCOMPARE(read_file(settings), after);
    QCOMPARE(lock_owner(lock), show->processId());
    end(*show);
}

void TestLauncher::second_start_leaves_first_running()
{
    auto first = start({}, _environment);
    const QString lock = QDir(_state).filePath(QStringLiteral("player.lock"));
    const QString settings = QDir(_state).filePath(QStringLiteral("settings.json"));
    QVERIFY2(wait_while_running(*first, [&] { return QFileInfo::exists(lock); }),
             "the first show did not start");
    QVERIFY(write_file(settings, "{\"mode\": \"playlist\", \"screen_index\": 2}"));

    const testsupport::RunResult second =
        testsupport::run(_launcher, {}, _environment, kStartTimeoutMs);
    QVERIFY2(second.finished, "the second start did not end by itself");
    QCOMPARE(second.exit_code, 0);
    QCOMPARE(read_file(settings), pinned_text("2"));
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(lock_owner(lock), first->processId());
    QTest::qWait(500);
    QCOMPARE(first->state(), QProcess::Running);
    end(*first);
}

void TestLauncher::stale_lock_is_taken_over_data()
{
    QTest::addColumn<bool>("killed"); // else a lock file naming a process that has ended
    QTest::newRow("show killed") << true;
    QTest::newRow("lock of an ended process") << false;
}

void TestLauncher::stale_lock_is_taken_over()
{
    QFETCH(bool, killed);

    const QString lock = QDir(_state).filePath(QStringLiteral("player.lock"));
    if (killed) {
        auto first = start({}, _environment);
        QVERIFY2(wait_while_running(*first, [&] { return QFileInfo::exists(lock); }),
                 "the first show did not start");
        first->kill();
        QVERIFY(first->waitForFinished(10000));
        _running.removeAll(first.get());
    } else {
        const qint64 dead = dead_process_id();
        QVERIFY(dead > 0);
        QVERIFY(write_file(
            lock, QByteArray::number(dead) + "\nVorlune\n" + QSysInfo::machineHostName().toUtf8() +
                      '\n' + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n'));
    }
    QVERIFY(QFileInfo::exists(lock)); // left behind

    auto show = start({}, _environment);
    QVERIFY2(wait_while_running(*show, [&] { return lock_owner(lock) == show->processId(); }),
             "the new show did not take the lock over");
    QTest::qWait(500);
    QCOMPARE(show->state(), QProcess::Running);
    end(*show);
}

void TestLauncher::state_folder_below_home()
{
#ifdef Q_OS_WIN
    QSKIP("Windows takes the home folder from the user's profile, which a test can't move");
#endif
    const QString home = _base->filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    QProcessEnvironment environment = _environment;
    environment.remove(QStringLiteral("LOCALAPPDATA"));
    environment.insert(QStringLiteral("HOME"), home);

    auto show = start({}, environment);
    const QString state = QDir(home).filePath(QStringLiteral("AppData/Local/Vorlune"));
    const QString lock = QDir(state).filePath(QStringLiteral("player.lock"));
    QVERIFY2(wait_while_running(*show, [&] { return QFileInfo::exists(lock); }),
             "the show did not start with its state below HOME");
    QCOMPARE(read_file(QDir(state).filePath(QStringLiteral("settings.json"))), pinned_text());
    QVERIFY(!QFileInfo::exists(_local));
    end(*show);
}

void TestLauncher::missing_video_message_box()
{
#ifdef Q_OS_WIN
    QSKIP("drives an X server; tools/windows-check.sh runs the Windows program under Wine");
#endif
    QVERIFY(QFile::remove(QDir(_install).filePath(QStringLiteral("media/veggshow.mp4"))));
    const QString report = _base->filePath(QStringLiteral("live.json"));
    testsupport::XvfbServer xvfb;
    QVERIFY(xvfb.start(QSize(1024, 768), true));
    auto show = start({QStringLiteral("--rep=") + report}, xvfb.environment(_environment));

    const testsupport::RunResult found = xvfb.client(
        QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
         QStringLiteral("--name"), QStringLiteral("^Vorlune$")},
        kStartTimeoutMs);
    QVERIFY2(found.exit_code == 0, "no message box appeared");
    const QString box = QString::fromLatin1(found.out.split('\n').first().trimmed());
    // While the box is up the settings are already pinned and no lock is held.
    QCOMPARE(show->state(), QProcess::Running);
    QCOMPARE(read_file(QDir(_state).filePath(QStringLiteral("settings.json"))), pinned_text());
    QVERIFY(!QFileInfo::exists(QDir(_state).filePath(QStringLiteral("player.lock"))));

    // Dismiss it with Return, as a user would.
    for (int attempt = 0; attempt < 10 && show->state() != QProcess::NotRunning; ++attempt) {
        xvfb.client(QStringLiteral("xdotool"),
                    {QStringLiteral("windowactivate"), QStringLiteral("--sync"), box,
                     QStringLiteral("key"), QStringLiteral("Return")});
        show->waitForFinished(3000);
    }
    QCOMPARE(show->state(), QProcess::NotRunning);
    QCOMPARE(show->exitStatus(), QProcess::NormalExit);
    QCOMPARE(show->exitCode(), 1);
    _running.removeAll(show.get());
    QVERIFY(!QFileInfo::exists(report));
    QVERIFY(!QFileInfo::exists(QDir(_state).filePath(QStringLiteral("player.lock"))));
    QCOMPARE(read_file(QDir(_state).filePath(QStringLiteral("settings.json"))), pinned_text());
}

void TestLauncher::state_that_cannot_be_written_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("LOCALAPPDATA is a regular file") << "file";
    QTest::newRow("settings.json is a folder") << "folder";
}

void TestLauncher::state_that_cannot_be_written()
{
    QFETCH(QString, obstacle);

    QString named;
    if (obstacle == QLatin1String("file")) {
        QVERIFY(write_file(_local, "not a folder"));
        named = _state;
    } else {
        named = QDir(_state).filePath(QStringLiteral("settings.json"));
        QVERIFY(QDir().mkpath(named));
    }
    const testsupport::RunResult result =
        testsupport::run(_launcher, {}, _environment, kStartTimeoutMs);
    QVERIFY2(result.finished, "the launcher did not end by itself");
    QCOMPARE(result.exit_code, 3);
    QVERIFY2(result.err.contains(QDir::toNativeSeparators(named).toUtf8()), result.err.constData());
    QVERIFY(!QFileInfo::exists(QDir(_state).filePath(QStringLiteral("player.lock"))));
}

void TestLauncher::root_follows_symbolic_link()
{
#ifdef Q_OS_WIN
    QSKIP("Windows starts programs through shortcuts, which the shell resolves, not links");
#endif
    // Started through a link in another folder, from a third working folder: the media beside
    // the real executable are found, and nothing beside the link is needed.
    const QString elsewhere = _base->filePath(QStringLiteral("elsewhere"));
    const QString working = _base->filePath(QStringLiteral("working"));
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QDir().mkpath(working));
    const QString link = QDir(elsewhere).filePath(QStringLiteral("Vorlune"));
    QVERIFY(QFile::link(_launcher, link));
    const QString report = QDir(working).filePath(QStringLiteral("live.json"));

    auto show = std::make_unique<QProcess>();
    show->setProcessEnvironment(_environment);
    show->setWorkingDirectory(working);
    show->setStandardOutputFile(QProcess::nullDevice());
    show->setStandardErrorFile(QProcess::nullDevice());
    show->start(link, {QStringLiteral("--report"), QStringLiteral("live.json")});
    QVERIFY(show->waitForStarted(10000));
    _running.append(show.get());
    const QString lock = QDir(_state).filePath(QStringLiteral("player.lock"));
    // A wrong root would stop at the missing-video message box and never take the lock.
    QVERIFY2(wait_while_running(*show, [&] { return QFileInfo::exists(lock); }),
             "the show did not start");
    QVERIFY2(wait_while_running(*show, [&] { return QFileInfo::exists(report); }),
             "no live report");
    const std::optional<JsonValue> written = testsupport::read_json(report);
    QVERIFY(written && written->is_object());
    const QString video = QFileInfo(QDir(_install).filePath(QStringLiteral("media/veggshow.mp4")))
                              .canonicalFilePath();
    QCOMPARE(written->find(QStringLiteral("media"))->to_string(), video);
    QCOMPARE(written->find(QStringLiteral("error"))->to_string(), QString());
    end(*show);
}

QTEST_GUILESS_MAIN(TestLauncher)
#include "tst_launcher.moc"
