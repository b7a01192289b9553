// The launcher as a process: command line and exit codes, the pinned settings, the single
// instance, the state folder and the installation root, run from test-made installation folders.
#include "testsupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/stat.h>
#endif

using testsupport::read_file;

namespace {

// Upper bound in milliseconds for one launcher run, one start or one window search. It is generous
// for slow machines and costs nothing when all goes well, because each wait returns as soon as its
// condition holds.
constexpr int kStartTimeoutMs = 60000;

// The file the launcher writes on a first run, byte for byte, with `screen_index` and
// `ghost_file` as given: lines end in CR LF on Windows.
QByteArray pinned_text(const QByteArray &screen_index = "null",
                       const QByteArray &ghost_file = "../Production/Spokelse-vegg-runway-v1/"
                                                      "Tre-skremmende-spokelser-runway-v4/"
                                                      "tre-skremmende-spokelser-runway-v4.mp4")
{
    // Both parameters are pasted in as raw bytes. screen_index therefore arrives as a JSON literal
    // such as null or 1, while the quotes around ghost_file are added here. No newline follows the
    // last brace, and since the tests compare whole files, a trailing one would fail them.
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
    // The text holds bare LF up to this point, so one pass gives exactly one CR per line. A second
    // pass would double them.
    text.replace("\n", "\r\n");
#endif
    return text;
}

// Replaces the file's content and returns true when every byte was accepted. Empty input counts as
// success, since write() then returns 0 and the size is 0; the empty lock files are made this way.
bool write_file(const QString &path, const QByteArray &bytes)
{
    // The result is not looked at: if the folder can't be made, open() below fails and reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The process id that a QLockFile file names (0 when there is none, or no regular file to
// read without blocking).
qint64 lock_owner(const QString &lock)
{
    // isFile() looks through links and is false for a folder, a FIFO and a dangling link. Opening
    // a FIFO for reading would hang the test until some writer came along.
    if (!QFileInfo(lock).isFile()) return 0;
    // QLockFile puts the process id alone on the first line, so "4711\nVorlune\nhost\n" gives
    // 4711. Text that is no number, such as "hello world", gives 0, and so does an empty file,
    // because split() still returns one empty element.
    return read_file(lock).split('\n').first().toLongLong();
}

// Whether `process` runs and holds the lock.
bool holds_lock(const QProcess &process, const QString &lock)
{
    // The test for a positive id matters: a process without an id and a lock without a readable
    // owner both give 0 and would otherwise count as a match.
    return process.state() == QProcess::Running && process.processId() > 0 &&
           lock_owner(lock) == process.processId();
}

// Waits until `condition` holds or `process` has ended; true when the condition holds.
template <typename Condition>
bool wait_while_running(QProcess &process, Condition condition, int timeout_ms = kStartTimeoutMs)
{
    // The condition is tried before the process state, so a condition that holds at once returns
    // true even for a process that has already ended.
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        // The condition is asked once more on the way out, because the process may have fulfilled
        // it and ended between the loop's test and this one.
        if (process.state() == QProcess::NotRunning || waited.elapsed() > timeout_ms)
            return condition();
        // This is both the pause between two polls and the way to notice an exit: no event loop
        // runs here, and QProcess updates its state inside its wait functions. A timeout of 60000
        // ms allows about 600 polls.
        process.waitForFinished(100);
    }
    return true;
}

// Sets a file's modification time an hour back, as for a file left by a power cut.
bool make_old(const QString &path)
{
    // ReadWrite keeps the content, where WriteOnly would truncate it, and setFileTime() needs an
    // open file. An hour is meant to be far beyond the age at which QLockFile, by default after 30
    // seconds, may regard a lock as stale.
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                            QFileDevice::FileModificationTime);
}

#ifdef Q_OS_UNIX
// mkfifo() fails when something already stands at the path, so the result also tells that the FIFO
// is new.
bool make_fifo(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}
#endif

// A process id that no process has any more.
qint64 dead_process_id()
{
    // Starts a command that ends at once and returns the id it had. A result of 0 means that the
    // command could not be started, so callers must check for a positive id.
    QProcess gone;
#ifdef Q_OS_WIN
    gone.start(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), QStringLiteral("exit")});
#else
    gone.start(QStringLiteral("true"), {});
#endif
    if (!gone.waitForStarted(10000)) return 0;
    const qint64 id = gone.processId(); // still known until the process has been waited for
    // Waiting also reaps the child on Unix. Until then it would linger as a zombie, and its id
    // would still look alive to a lock check.
    gone.waitForFinished(10000);
    return id;
}

} // namespace

// Qt Test calls init() and cleanup() around every row of every test, so each row gets its own
// installation and an untouched state folder. A function ending in _data fills the table for the
// test of the same name. The launcher is watched from outside: exit code, output, files, lock and
// windows. A failed QVERIFY or QCOMPARE returns from the test at once, which is why started
// processes are listed in _running for cleanup() to end.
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
    void lock_in_the_way();
    void simultaneous_starts_data();
    void simultaneous_starts();
    void report_path_refused_data();
    void report_path_refused();
    void special_settings_file_data();
    void special_settings_file();
    void signals_end_the_show_data();
    void signals_end_the_show();
    void missing_temporary_folder();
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

    // Owns everything the tests put on disk; resetting it in cleanup() deletes the tree.
    std::unique_ptr<QTemporaryDir> _base;
    QString _install;  // the installation folder, with the shipped video
    QString _launcher; // its launcher
    QString _local;    // LOCALAPPDATA
    QString _state;    // the state folder below it
    // The environment shared by the tests. One that needs other variables changes a copy, so this
    // one keeps matching _local and _state.
    QProcessEnvironment _environment;
    QList<QPointer<QProcess>> _running; // a process object destroyed early drops out
};

void TestLauncher::init()
{
    _base = std::make_unique<QTemporaryDir>();
    QVERIFY(_base->isValid());
    _install = _base->filePath(QStringLiteral("install"));
    _launcher = QDir(_install).filePath(testsupport::executable_name(QStringLiteral("Vorlune")));
    // The video is taken from the media folder beside the built programs. Tests may delete or link
    // to the installed one, because init() sets up the folder anew for the next row.
    QVERIFY(testsupport::make_installation(
        _install, QDir(testsupport::bin_folder()).filePath(QStringLiteral("media/veggshow.mp4"))));
    QVERIFY(QFileInfo(_launcher).isExecutable());
    // Only the name is set here and the folder is not made. Several tests rely on that: if _local
    // still doesn't exist afterwards, the launcher prepared no state there.
    _local = _base->filePath(QStringLiteral("local"));
    _state = QDir(_local).filePath(QStringLiteral("Vorlune"));
    _environment = testsupport::offscreen_environment(_local);
}

void TestLauncher::cleanup()
{
    // as_const keeps the loop from detaching the list. An entry is null when its test returned
    // early and destroyed the process object.
    for (const QPointer<QProcess> &process : std::as_const(_running)) {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
    _running.clear();
    // This comes after the processes have ended: on Windows a running program file can't be
    // deleted, and a live show could still write to its state folder while the tree is being
    // removed.
    _base.reset();
}

std::unique_ptr<QProcess> TestLauncher::start(const QStringList &arguments,
                                              const QProcessEnvironment &environment,
                                              const QString &program)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    // Nobody reads the output of these processes, and a pipe that is never drained can fill up and
    // block the writer. Tests that look at the messages use testsupport::run() or set up their own
    // process.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(program.isEmpty() ? _launcher : program, arguments);
    // The result is left to the caller's next wait: after a failed start the state is NotRunning,
    // so wait_while_running() gives up at once instead of using its whole timeout.
    process->waitForStarted(10000);
    // Ownership stays with the returned pointer; the list holds a guarded pointer for cleanup().
    _running.append(process.get());
    return process;
}

void TestLauncher::end(QProcess &process)
{
    // terminate() is a request, SIGTERM on Unix and a close message on Windows, so the show can
    // release its lock. One that does not react within 10 seconds is killed. The exit code is not
    // checked here; signals_end_the_show() does that.
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
    // Called after the process has ended, so cleanup() has nothing left to do for it.
    _running.removeAll(&process);
}

void TestLauncher::command_line_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("names"); // what the error message must name; empty for help

    QTest::newRow("-h") << QStringList{"-h"} << 0 << QString();
    QTest::newRow("--help") << QStringList{"--help"} << 0 << QString();
    // A long option may be shortened while it stays unique: of --self-test, --report, --windowed
    // and --help, only the last begins with "--he".
    QTest::newRow("--he") << QStringList{"--he"} << 0 << QString();
    // Help wins over an option given before it: the run prints and ends with 0, and no show
    // starts.
    QTest::newRow("help after other options")
        << QStringList{"--windowed", "--help"} << 0 << QString();
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "--bogus";
    QTest::newRow("unknown short option") << QStringList{"-x"} << 2 << "-x";
    QTest::newRow("positional argument") << QStringList{"show.mp4"} << 2 << "show.mp4";
    QTest::newRow("--report without a value") << QStringList{"--report"} << 2 << "--report";
    QTest::newRow("--report= with an empty value") << QStringList{"--report="} << 2 << "--report";
    // An empty argument of its own reaches the program differently from "--report=", but must be
    // refused in the same way.
    QTest::newRow("--report with an empty argument")
        << QStringList{"--self-test", "--report", ""} << 2 << "--report";
    // The word after --report looks like an option, so it is not taken as the path, and the error
    // is the missing value of --report rather than anything about --windowed.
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
    // The same line opens both kinds of output. Help puts it on standard output and ends with 0,
    // an error puts it on standard error and ends with 2, and the other stream must stay empty.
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
    // The folder is not made here, so finding the report later also shows that the launcher
    // creates missing parent folders.
    const QString report = _base->filePath(folder + QStringLiteral("/check.json"));

    const testsupport::RunResult result =
        testsupport::run(_launcher, {QStringLiteral("--self"), QStringLiteral("--rep=") + report},
                         environment, kStartTimeoutMs);
    // The two shortened options are both unique prefixes, and the second carries its value after
    // the equals sign.
    QVERIFY(result.finished);
    QCOMPARE(result.exit_code, 1);
    const std::optional<JsonValue> written = testsupport::read_json(report);
    QVERIFY2(written && written->is_object(), "no self-test report");
    const JsonValue *errors = written->find(QStringLiteral("errors"));
    // Exactly one error: the missing video must not drag further messages along.
    QVERIFY(errors && errors->is_array() && errors->elements().size() == 1);
    QCOMPARE(errors->elements().front().to_string(), QStringLiteral("Missing bundled video"));
    // A self-test keeps its state in a temporary folder and removes it.
    QVERIFY(!QFileInfo::exists(_local));
    // Hidden entries are listed too, so a leftover folder can't escape the check. The name filter
    // ignores anything else that libraries may put into the temporary folder.
    QCOMPARE(QDir(temp).entryList({QStringLiteral("halloween-package-check-*")},
                                  QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void TestLauncher::windowed_prefix_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Written as xdotool prints it. The test's screen is 1024 x 768, which is what full screen
    // must fill, and a 960 x 540 window fits inside it, so the two rows can't be mistaken for each
    // other.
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
    // With --sync xdotool itself waits for a match, so no polling is needed here and the timeout
    // bounds the wait. --onlyvisible skips windows that exist but are not mapped yet.
    const testsupport::RunResult found = xvfb.client(
        QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
         QStringLiteral("--name"), QStringLiteral("^Halloween")},
        kStartTimeoutMs);
    QVERIFY2(found.exit_code == 0, "no show window appeared");
    // The search prints one window id per line; the first match is used.
    const QByteArray window = found.out.split('\n').first().trimmed();
    // The window manager may still be arranging the window: wait for the size to settle.
    QString geometry;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000) {
        const testsupport::RunResult result =
            xvfb.client(QStringLiteral("xdotool"),
                        {QStringLiteral("getwindowgeometry"), QString::fromLatin1(window)});
        // Picks "960x540" out of a line such as "Geometry: 960x540". Without a match captured(1)
        // is empty, which equals neither expected size, so the loop simply tries again.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("Geometry: (\\d+x\\d+)"))
                .match(QString::fromUtf8(result.out));
        geometry = match.captured(1);
        if (geometry == size) break;
        QTest::qWait(200);
    }
    // Compared again after the loop, so that running out of time fails with the last size seen in
    // the message.
    QCOMPARE(geometry, size);
    QCOMPARE(show->state(), QProcess::Running);
    const QString lock = QDir(_state).filePath(QStringLiteral("player.lock"));
    QCOMPARE(lock_owner(lock), show->processId());

    // Esc ends the show: the event loop returns 0 and the lock is released.
    for (int attempt = 0; attempt < 10 && show->state() != QProcess::NotRunning; ++attempt) {
        // A key press can get lost while the window is not active yet, so activating and pressing
        // are repeated, up to ten times with at most 3 seconds of waiting for the exit after each.
        // The loop's state check stops further keys once the show has ended.
        xvfb.client(QStringLiteral("xdotool"),
                    {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                     QString::fromLatin1(window), QStringLiteral("key"), QStringLiteral("Escape")});
        show->waitForFinished(3000);
    }
    QCOMPARE(show->state(), QProcess::NotRunning);
    // The show ended by itself, so there is nothing left for cleanup() to kill.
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
    // Two values survive the pinning, screen_index 1 and ghost_file "spook.mp4". Everything else
    // returns to the fixed text, for instance playback_rate from 2 to 1.0 and ghost_gap_seconds
    // from 12.5 to 10, and the unknown key "extra" disappears.
    QTest::newRow("playlist, rate 2, display 1")
        << QByteArray("{\"video_file\": \"other.mp4\", \"screen_index\": 1, \"playlist\": "
                      "[{\"file\": \"a.mp4\"}], \"mode\": \"playlist\", \"ghost_file\": "
                      "\"spook.mp4\", \"ghost_gap_seconds\": 12.5, \"playback_rate\": 2, "
                      "\"ghost_entries_seconds\": [5, 15], \"show_title\": \"Annen\", "
                      "\"extra\": true}")
        << pinned_text("1", "spook.mp4");
    // The text breaks off after the comma. The readable screen_index 1 is not rescued from it: the
    // expected file has null, just as on a first run.
    QTest::newRow("not JSON") << QByteArray("{\"screen_index\": 1,") << pinned_text();
}

void TestLauncher::pins_settings()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    const QString settings = QDir(_state).filePath(QStringLiteral("settings.json"));
    // No file is written for the first-run row, so there the launcher has to create the state
    // folder as well.
    if (!before.isEmpty()) QVERIFY(write_file(settings, before));
    auto show = start({}, _environment);
    const QString lock = QDir(_state).filePath(QStringLiteral("player.lock"));
    // The lock serves as the sign that the settings are done, since the launcher pins them before
    // it takes the lock. Reading settings.json earlier could meet the old content.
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
    // Put in place while the first show runs, and different from the pinned text, so that any
    // rewriting must come from the second start.
    QVERIFY(write_file(settings, "{\"mode\": \"playlist\", \"screen_index\": 2}"));

    const testsupport::RunResult second =
        testsupport::run(_launcher, {}, _environment, kStartTimeoutMs);
    QVERIFY2(second.finished, "the second start did not end by itself");
    QCOMPARE(second.exit_code, 0);
    // The second start pins the settings although it opens no show. The value 2 is kept, and the
    // missing ghost_file gets its default.
    QCOMPARE(read_file(settings), pinned_text("2"));
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(lock_owner(lock), first->processId());
    // Gives the first show time to react, so that an end shortly after the second start is noticed
    // too.
    QTest::qWait(500);
    QCOMPARE(first->state(), QProcess::Running);
    end(*first);
}

void TestLauncher::stale_lock_is_taken_over_data()
{
    // What a start finds at player.lock when no show runs.
    QTest::addColumn<QString>("leftover");
    QTest::newRow("show killed") << "killed";
    QTest::newRow("lock of an ended process") << "ended";
    QTest::newRow("empty file, an hour old") << "empty";
    // Its age does not mark this one as abandoned, unlike the hour-old file in the row above, yet
    // it must be taken over as well.
    QTest::newRow("empty file, just written") << "fresh empty";
    QTest::newRow("hello world") << "hello";
    QTest::newRow("lock naming another host") << "other host";
    QTest::newRow("empty folder") << "folder";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to a missing file") << "dangling link";
}

void TestLauncher::stale_lock_is_taken_over()
{
    QFETCH(QString, leftover);

    const QString lock = QDir(_state).filePath(QStringLiteral("player.lock"));
    // The state folder has to exist beforehand, because neither the link nor the folder check
    // further down would create it.
    QVERIFY(QDir().mkpath(_state));
    if (leftover == QLatin1String("killed")) {
        auto first = start({}, _environment);
        QVERIFY2(wait_while_running(*first, [&] { return QFileInfo::exists(lock); }),
                 "the first show did not start");
        // kill() leaves the show no chance to clean up, so this leftover is a genuine lock file
        // written by the launcher itself.
        first->kill();
        QVERIFY(first->waitForFinished(10000));
        _running.removeAll(first.get());
    } else if (leftover == QLatin1String("ended")) {
        // The file imitates QLockFile's layout: process id, program name, host name, machine id
        // and boot id, one per line. Host and boot match this machine, so what marks the lock as
        // stale is that the process is gone.
        const qint64 dead = dead_process_id();
        QVERIFY(dead > 0);
        QVERIFY(write_file(
            lock, QByteArray::number(dead) + "\nVorlune\n" + QSysInfo::machineHostName().toUtf8() +
                      '\n' + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n'));
    } else if (leftover == QLatin1String("empty") || leftover == QLatin1String("fresh empty")) {
        QVERIFY(write_file(lock, QByteArray()));
        if (leftover == QLatin1String("empty")) QVERIFY(make_old(lock));
    } else if (leftover == QLatin1String("hello")) {
        QVERIFY(write_file(lock, "hello world"));
        QVERIFY(make_old(lock));
    } else if (leftover == QLatin1String("other host")) {
        // The PC was renamed since: the old name, and a process id that runs now (this test's).
        QVERIFY(write_file(lock, QByteArray::number(QCoreApplication::applicationPid()) +
                                     "\nVorlune\nold-name-of-this-pc\n"));
    } else if (leftover == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(lock));
    } else if (leftover == QLatin1String("fifo")) {
#ifdef Q_OS_UNIX
        QVERIFY(make_fifo(lock));
#else
        QSKIP("no FIFOs here");
#endif
    } else {
        // The target "gone" is never made, so the link points nowhere.
        QVERIFY(QFile::link(QDir(_state).filePath(QStringLiteral("gone")), lock));
    }
    // exists() follows links and is false for a dangling one, hence the second test. Without this
    // check a row could pass without having had any obstacle.
    QVERIFY(QFileInfo::exists(lock) || QFileInfo(lock).isSymLink()); // left behind

    auto show = start({}, _environment);
    // Waiting for the file alone would end at once, because the leftover already stands there. The
    // lock has to name the new process.
    QVERIFY2(wait_while_running(*show, [&] { return holds_lock(*show, lock); }),
             "the new show did not take the lock over");
    QVERIFY(QFileInfo(lock).isFile());
    // A show that took the lock and then ended shortly afterwards would have passed the check
    // above.
    QTest::qWait(500);
    QCOMPARE(show->state(), QProcess::Running);
    end(*show);
}

// A folder with files in it stands where the lock belongs: nothing of it is removed, and the
// start says so and ends with the state folder's error code instead of passing for a second
// start.
void TestLauncher::lock_in_the_way()
{
    const QString lock = QDir(_state).filePath(QStringLiteral("player.lock"));
    const QString inside = QDir(lock).filePath(QStringLiteral("keep.txt"));
    // Makes a folder at the lock's own path. The file inside is what sets this apart from the
    // "empty folder" row of the stale locks, which is taken over.
    QVERIFY(QDir().mkpath(lock));
    QVERIFY(write_file(inside, "keep"));

    const testsupport::RunResult result =
        testsupport::run(_launcher, {}, _environment, kStartTimeoutMs);
    QVERIFY2(result.finished, "the launcher did not end by itself");
    QCOMPARE(result.exit_code, 3);
    // The message has to name the obstacle, written with the platform's own separators, so the
    // user can find it.
    QVERIFY2(result.err.contains(QDir::toNativeSeparators(lock).toUtf8()), result.err.constData());
    QCOMPARE(read_file(inside), QByteArray("keep"));
}

void TestLauncher::simultaneous_starts_data()
{
    QTest::addColumn<bool>("abandoned_lock"); // an old, unreadable player.lock before each pair
    QTest::newRow("no lock file") << false;
    QTest::newRow("abandoned lock file") << true;
}

// Two starts at the same moment, as by a double-click: one show, and the other ends with 0.
void TestLauncher::simultaneous_starts()
{
    QFETCH(bool, abandoned_lock);
    const QString lock = QDir(_state).filePath(QStringLiteral("player.lock"));

    // How far two starts overlap varies from run to run, so one pair proves little; six rounds
    // give the race more chances to show.
    for (int round = 0; round < 6; ++round) {
        if (abandoned_lock) {
            QVERIFY(write_file(lock, "hello world"));
            QVERIFY(make_old(lock));
        }
        std::unique_ptr<QProcess> pair[2];
        for (auto &process : pair) {
            // Set up here rather than by start(), which waits for its process before it returns
            // and would pull the two starts apart. Standard error stays readable for the failure
            // message. These processes are not in _running, but destroying a QProcess kills one
            // that still runs, which covers an early return.
            process = std::make_unique<QProcess>();
            process->setProcessEnvironment(_environment);
            process->setStandardOutputFile(QProcess::nullDevice());
            process->setProcessChannelMode(QProcess::SeparateChannels);
            process->start(_launcher, {});
        }
        for (auto &process : pair)
            QVERIFY(process->waitForStarted(10000));

        QElapsedTimer waited;
        waited.start();
        int ended = -1;
        while (ended < 0 && waited.elapsed() < kStartTimeoutMs) {
            // Asks both in turn, 50 ms each, as either may be the one that gives way. The first to
            // end is recorded and stops both loops.
            for (int i = 0; i < 2 && ended < 0; ++i)
                if (pair[i]->waitForFinished(50)) ended = i;
        }
        QVERIFY2(ended >= 0, "neither start ended");
        QProcess &second = *pair[ended];
        // 1 - ended is the other index: 1 for 0 and 0 for 1.
        QProcess &show = *pair[1 - ended];
        const QByteArray err = second.readAllStandardError();
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QVERIFY2(second.exitCode() == 0, err.constData());
        // The exit code of the one that ended is not enough: the survivor must itself be named in
        // the lock, within the usual timeout.
        QVERIFY2(wait_while_running(show, [&] { return holds_lock(show, lock); }),
                 "no show holds the lock");
        QCOMPARE(show.state(), QProcess::Running);
        // Must happen before the next round, or this show would be a running first instance and
        // both new starts would give way to it.
        end(show);
    }
}

void TestLauncher::report_path_refused_data()
{
    // '@' stands for the installation folder, which is also the working folder.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named"); // the path the message must name

    // The message is expected to name the absolute, tidied path, even in the rows that pass a
    // relative path or one through "..".
    const QString video = QStringLiteral("@/media/veggshow.mp4");
    QTest::newRow("self-test, relative path")
        << QStringList{"--self-test", "--report", "media/veggshow.mp4"} << video;
    QTest::newRow("self-test, absolute path")
        << QStringList{"--self-test", "--report=@/media/veggshow.mp4"} << video;
    QTest::newRow("self-test, through ..")
        << QStringList{"--self-test", "--report", "media/../media/veggshow.mp4"} << video;
    // Here the message names the link as the user gave it, not the video behind it.
    QTest::newRow("self-test, a link to the video")
        << QStringList{"--self-test", "--report", "link.mp4"} << "@/link.mp4";
    // The report path itself is free. The snapshot takes the report's name with .png, so snap.json
    // leads to snap.png, which is the link to the video.
    QTest::newRow("self-test, snapshot is a link to the video")
        << QStringList{"--self-test", "--report", "snap.json"} << "@/snap.png";
    QTest::newRow("live report") << QStringList{"--report", "media/veggshow.mp4"} << video;
}

// A report must never replace the show video, neither itself nor through its snapshot.
void TestLauncher::report_path_refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);

    const QString video = QDir(_install).filePath(QStringLiteral("media/veggshow.mp4"));
    const QString snap = QDir(_install).filePath(QStringLiteral("snap.png"));
    // Both links are made for every row, whether it uses them or not. If the first can't be made,
    // the second is not tried.
    const bool links =
        testsupport::make_symlink(video, QDir(_install).filePath(QStringLiteral("link.mp4"))) &&
        testsupport::make_symlink(video, snap);
#ifdef Q_OS_WIN
    // Wine, and Windows without developer mode, make no symbolic links: the rows that need
    // one can't run there; the others run without the links.
    if (!links && QByteArray(QTest::currentDataTag()).contains("link"))
        QSKIP("this system makes no symbolic links");
#else
    QVERIFY(links);
#endif
    // The temporary path is known only now, so the table can't hold it.
    // "--report=@/media/veggshow.mp4" becomes the same option with the installation folder in
    // place of the sign.
    for (QString &argument : arguments)
        argument.replace(QLatin1Char('@'), _install);
    named.replace(QLatin1Char('@'), _install);
    const QByteArray before = read_file(video);
    // Two failed reads would compare as equal below, so the video must be shown to have content
    // first.
    QVERIFY(!before.isEmpty());

    const testsupport::RunResult result =
        testsupport::run(_launcher, arguments, _environment, 30000, _install);
    QVERIFY2(result.finished, "the launcher did not end by itself");
    QCOMPARE(result.exit_code, 2);
    QVERIFY2(result.err.startsWith("usage: Vorlune"), result.err.constData());
    QVERIFY2(result.err.contains("--report"), result.err.constData());
    QVERIFY2(result.err.contains(QDir::toNativeSeparators(named).toUtf8()), result.err.constData());
    // A plain QVERIFY keeps the video's bytes out of the failure message.
    QVERIFY(read_file(video) == before);
    // A snapshot that replaced the link with a regular file would leave the video intact and still
    // be wrong.
    if (links) QVERIFY(QFileInfo(snap).isSymLink());
    // The refusal comes while the arguments are being checked, before any state is prepared.
    QVERIFY(!QFileInfo::exists(_local));
}

void TestLauncher::special_settings_file_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to /dev/zero") << "zero";
}

// settings.json that is no regular file reads as defaults, and the start replaces it with the
// pinned file without writing through it; the show starts.
void TestLauncher::special_settings_file()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, kind);
    const QString settings = QDir(_state).filePath(QStringLiteral("settings.json"));
    QVERIFY(QDir().mkpath(_state));
    if (kind == QLatin1String("fifo"))
        QVERIFY(make_fifo(settings));
    else
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), settings));

    auto show = start({}, _environment);
    const QString lock = QDir(_state).filePath(QStringLiteral("player.lock"));
    // Takes half the usual time limit. A start that tried to read the FIFO would block for want of
    // a writer, and one that read /dev/zero would find no end; both show up here as a lock that is
    // not taken.
    QVERIFY2(wait_while_running(
                 *show, [&] { return holds_lock(*show, lock); }, 30000),
             "the show did not start");
    QVERIFY(QFileInfo(settings).isFile());
    // isFile() alone would also accept a link to a regular file, so the link itself has to be
    // ruled out.
    QVERIFY(!QFileInfo(settings).isSymLink());
    QCOMPARE(read_file(settings), pinned_text());
    // Replacing settings.json must affect the link and not the device it points to.
    QVERIFY(QFileInfo(QStringLiteral("/dev/zero")).exists());
    end(*show);
#else
    QSKIP("FIFOs and /dev/zero are Unix things");
#endif
}

void TestLauncher::signals_end_the_show_data()
{
#ifdef Q_OS_UNIX
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
#endif
}

// A stop signal ends the show as Esc does: exit code 0, and the lock is gone.
void TestLauncher::signals_end_the_show()
{
#ifdef Q_OS_UNIX
    QFETCH(int, signal_number);
    auto show = start({}, _environment);
    const QString lock = QDir(_state).filePath(QStringLiteral("player.lock"));
    // The signal is sent once the show holds its lock. Earlier it would hit a process still
    // starting up, and there would be no lock whose removal could be checked.
    QVERIFY2(wait_while_running(*show, [&] { return holds_lock(*show, lock); }),
             "the show did not start");
    // QProcess::terminate() sends SIGTERM alone, so the system call is needed for the other two.
    QCOMPARE(::kill(pid_t(show->processId()), signal_number), 0);
    QVERIFY2(show->waitForFinished(30000), "the show did not end");
    _running.removeAll(show.get());
    // A process that dies from the signal's default action is reported as CrashExit, so NormalExit
    // shows that the signal was handled.
    QCOMPARE(show->exitStatus(), QProcess::NormalExit);
    QCOMPARE(show->exitCode(), 0);
    QVERIFY(!QFileInfo::exists(lock));
#else
    QSKIP("signals are Unix things");
#endif
}

// A TMPDIR that does not exist: the self-test says so and makes nothing in the working folder.
void TestLauncher::missing_temporary_folder()
{
    const QString missing = _base->filePath(QStringLiteral("no-such-folder"));
    // A fresh, empty working folder of its own, so that anything the self-test dropped there would
    // show up in the listing below.
    const QString working = _base->filePath(QStringLiteral("working"));
    QVERIFY(QDir().mkpath(working));
    QProcessEnvironment environment = _environment;
    testsupport::set_temporary_folder(environment, missing);

    const testsupport::RunResult result = testsupport::run(
        _launcher, {QStringLiteral("--self-test")}, environment, kStartTimeoutMs, working);
    QVERIFY2(result.finished, "the launcher did not end by itself");
    // The same code as for a state folder that can't be used.
    QCOMPARE(result.exit_code, 3);
    QVERIFY2(result.err.contains(QDir::toNativeSeparators(missing).toUtf8()),
             result.err.constData());
    QCOMPARE(QDir(working).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    // The missing folder must not be created on the quiet either.
    QVERIFY(!QFileInfo::exists(missing));
}

void TestLauncher::state_folder_below_home()
{
#ifdef Q_OS_WIN
    QSKIP("Windows takes the home folder from the user's profile, which a test can't move");
#endif
    const QString home = _base->filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    // With LOCALAPPDATA gone the launcher falls back to the home folder. HOME points into the
    // test's own tree, so the real home of whoever runs the tests stays untouched.
    QProcessEnvironment environment = _environment;
    environment.remove(QStringLiteral("LOCALAPPDATA"));
    environment.insert(QStringLiteral("HOME"), home);

    auto show = start({}, environment);
    const QString state = QDir(home).filePath(QStringLiteral("AppData/Local/Vorlune"));
    const QString lock = QDir(state).filePath(QStringLiteral("player.lock"));
    QVERIFY2(wait_while_running(*show, [&] { return QFileInfo::exists(lock); }),
             "the show did not start with its state below HOME");
    QCOMPARE(read_file(QDir(state).filePath(QStringLiteral("settings.json"))), pinned_text());
    // This is where the state would be if the removed variable still had an effect.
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

    // The title is anchored at both ends to match the message box exactly; the show's own window
    // has a title that begins with "Halloween".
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
        // Repeated for the same reason as Esc in windowed_prefix(): a key sent before the box is
        // active is lost.
        xvfb.client(QStringLiteral("xdotool"),
                    {QStringLiteral("windowactivate"), QStringLiteral("--sync"), box,
                     QStringLiteral("key"), QStringLiteral("Return")});
        show->waitForFinished(3000);
    }
    QCOMPARE(show->state(), QProcess::NotRunning);
    QCOMPARE(show->exitStatus(), QProcess::NormalExit);
    // The missing video gives 1, as it does in the self-test, and not the 3 used for state that
    // can't be written.
    QCOMPARE(show->exitCode(), 1);
    _running.removeAll(show.get());
    // Although a report was asked for, none is written when the show can't start.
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
        // A regular file where a folder is needed: nothing can be created below it. The message
        // then names the state folder, the path that could not be made.
        QVERIFY(write_file(_local, "not a folder"));
        named = _state;
    } else {
        named = QDir(_state).filePath(QStringLiteral("settings.json"));
        // Makes the state folder too, as the parent, so the start gets as far as settings.json and
        // fails there. Both obstacles also hold for a user with administrator rights, whom mere
        // permission bits would not stop.
        QVERIFY(QDir().mkpath(named));
    }
    const testsupport::RunResult result =
        testsupport::run(_launcher, {}, _environment, kStartTimeoutMs);
    QVERIFY2(result.finished, "the launcher did not end by itself");
    QCOMPARE(result.exit_code, 3);
    QVERIFY2(result.err.contains(QDir::toNativeSeparators(named).toUtf8()), result.err.constData());
    // In the folder row the state folder exists, so this shows that the start gave up before it
    // took the lock.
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

    // Set up by hand because start() has no way to set the working folder.
    auto show = std::make_unique<QProcess>();
    show->setProcessEnvironment(_environment);
    show->setWorkingDirectory(working);
    show->setStandardOutputFile(QProcess::nullDevice());
    show->setStandardErrorFile(QProcess::nullDevice());
    // The relative report path has to be resolved against the working folder, not against the
    // link's folder or the installation; the wait for the report below depends on that.
    show->start(link, {QStringLiteral("--report"), QStringLiteral("live.json")});
    QVERIFY(show->waitForStarted(10000));
    // Added by hand, since start() was not used, so that cleanup() ends the show if a check below
    // fails.
    _running.append(show.get());
    const QString lock = QDir(_state).filePath(QStringLiteral("player.lock"));
    // A wrong root would stop at the missing-video message box and never take the lock.
    QVERIFY2(wait_while_running(*show, [&] { return QFileInfo::exists(lock); }),
             "the show did not start");
    // The lock comes first and the report follows while the show runs, so it needs a wait of its
    // own.
    QVERIFY2(wait_while_running(*show, [&] { return QFileInfo::exists(report); }),
             "no live report");
    const std::optional<JsonValue> written = testsupport::read_json(report);
    QVERIFY(written && written->is_object());
    // The temporary folder may itself lie behind a link, as on macOS. The canonical path resolves
    // this, so that it can equal the one in the report.
    const QString video = QFileInfo(QDir(_install).filePath(QStringLiteral("media/veggshow.mp4")))
                              .canonicalFilePath();
    QCOMPARE(written->find(QStringLiteral("media"))->to_string(), video);
    QCOMPARE(written->find(QStringLiteral("error"))->to_string(), QString());
    end(*show);
}

// The test program itself opens no window and needs no display; the shows run as child processes
// with an environment of their own.
QTEST_GUILESS_MAIN(TestLauncher)
#include "tst_launcher.moc"
