// The package self-test, run as a process: the built launcher (or one that vouches for a clip
// of the build's own) in an installation folder made by the test, checked through its exit
// code, its report and snapshot, and what it leaves behind.
#include "packaging/version.h"
#include "testsupport.h"

#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

using namespace testsupport;

namespace {

const QStringList kInitialKeys = {QStringLiteral("version"),
                                  QStringLiteral("frozen"),
                                  QStringLiteral("passed"),
                                  QStringLiteral("video"),
                                  QStringLiteral("errors"),
                                  QStringLiteral("valid_frames"),
                                  QStringLiteral("ghost_region_frames"),
                                  QStringLiteral("qt"),
                                  QStringLiteral("qt_runtime")};
const QStringList kFinishKeys = {QStringLiteral("playback_rate"), QStringLiteral("duration_ms"),
                                 QStringLiteral("loops"), QStringLiteral("native_widget"),
                                 QStringLiteral("audio_output")};
const QStringList kFrameKeys = {QStringLiteral("frame_width"), QStringLiteral("frame_height")};
const QString kStatePrefix = QStringLiteral("halloween-package-check-");

QString show_video()
{
    return QDir(bin_folder()).filePath(QStringLiteral("media/veggshow.mp4"));
}

// A clip the build made for one of the launchers below.
QString build_clip(const QString &name)
{
    return QDir(QStringLiteral(SELFTEST_CLIPS)).filePath(name);
}

// A launcher whose VIDEO_SHA is the digest of a build clip.
QString build_launcher(const QString &name)
{
    return QDir(QStringLiteral(SELFTEST_LAUNCHERS)).filePath(executable_name(name));
}

QString sha256_of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) return QString();
    return QString::fromLatin1(hash.result().toHex());
}

QStringList texts(const JsonValue &array)
{
    QStringList result;
    for (const JsonValue &element : array.elements())
        result.append(element.is_string() ? element.to_string() : QStringLiteral("<not text>"));
    return result;
}

// Every file below `folder`, relative to it, sorted.
QStringList files_below(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// The launcher's stderr without the media backend's chatter, for failure messages.
QByteArray stderr_summary(const QByteArray &err)
{
    QByteArray kept;
    for (const QByteArray &line : err.split('\n')) {
        if ((line.contains("Vorlune") || line.contains("rror")) && !line.contains("hw context"))
            kept += line + '\n';
    }
    return kept.right(2000);
}

// A test's own installation folder with its temporary folder (TMPDIR), user state folder
// (LOCALAPPDATA) and working folder, all inside one QTemporaryDir.
class Site
{
public:
    Site()
    {
        for (const QString &name : {QStringLiteral("inst"), QStringLiteral("tmp"),
                                    QStringLiteral("state"), QStringLiteral("work")})
            QDir().mkpath(_base.filePath(name));
    }

    QString root() const { return _base.filePath(QStringLiteral("inst")); }
    QString tmp() const { return _base.filePath(QStringLiteral("tmp")); }
    QString state() const { return _base.filePath(QStringLiteral("state")); }
    QString work() const { return _base.filePath(QStringLiteral("work")); }
    QString program() const
    {
        return QDir(root()).filePath(executable_name(QStringLiteral("Vorlune")));
    }
    QString video() const { return QDir(root()).filePath(QStringLiteral("media/veggshow.mp4")); }
    // Where a process started by the test itself sends its output.
    QString output() const { return _base.filePath(QStringLiteral("output.txt")); }

    // Installs the built launcher, or `launcher` in its place, with `video` (none when empty).
    bool install(const QString &video, bool frozen = false, const QString &launcher = QString())
    {
        if (!make_installation(root(), video, frozen)) return false;
        if (launcher.isEmpty()) return true;
        QFile::remove(program());
        return QFile::copy(launcher, program());
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = offscreen_environment(state());
        set_temporary_folder(env, tmp());
        return env;
    }

    RunResult self_test(const QStringList &arguments, int timeout_ms = 90000) const
    {
        return self_test(arguments, environment(), timeout_ms);
    }
    RunResult self_test(const QStringList &arguments, const QProcessEnvironment &env,
                        int timeout_ms = 90000) const
    {
        return run(program(), QStringList{QStringLiteral("--self-test")} + arguments, env,
                   timeout_ms, work());
    }

    // Self-test state folders still in the temporary folder.
    QStringList leftovers() const
    {
        return QDir(tmp()).entryList({kStatePrefix + QLatin1Char('*')},
                                     QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private:
    QTemporaryDir _base;
};

} // namespace

class TestSelfTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void passing_run_data();
    void passing_run();
    void failed_video_check_data();
    void failed_video_check();
    void show_length_data();
    void show_length();
    void report_paths_data();
    void report_paths();
    void decoder_time_out();
    void interrupted_data();
    void interrupted();
    void beside_running_show();
    void unwritable_report_data();
    void unwritable_report();
};

void TestSelfTest::initTestCase()
{
    QVERIFY2(QFileInfo(launcher_executable()).isExecutable(), qPrintable(launcher_executable()));
    QVERIFY2(QFileInfo(show_video()).isFile(), qPrintable(show_video()));
    for (const QString &name :
         {QStringLiteral("vorlune_short"), QStringLiteral("vorlune_full"),
          QStringLiteral("vorlune_soundonly"), QStringLiteral("vorlune_noise")})
        QVERIFY2(QFileInfo(build_launcher(name)).isExecutable(), qPrintable(name));
}

void TestSelfTest::passing_run_data()
{
    QTest::addColumn<bool>("frozen");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<bool>("ask_for_a_display");

    QTest::newRow("build tree layout") << false << QStringList() << false;
    QTest::newRow("packaged layout") << true << QStringList() << false;
    // The self-test is headless whatever the environment asks for, and --windowed is ignored.
    QTest::newRow("windowed, xcb asked for")
        << false << QStringList{QStringLiteral("--windowed")} << true;
}

void TestSelfTest::passing_run()
{
    QFETCH(bool, frozen);
    QFETCH(QStringList, extra);
    QFETCH(bool, ask_for_a_display);

    Site site;
    QVERIFY(site.install(show_video(), frozen));
    const QString report_path = QDir(site.work()).filePath(QStringLiteral("check.json"));
    QProcessEnvironment env = site.environment();
    if (ask_for_a_display) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":65000"));
    }

    // Watch the temporary folder while the run lasts: the state folder must appear there,
    // hold the pinned settings, and be gone at the end.
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(site.work());
    process.start(site.program(), QStringList{QStringLiteral("--self-test"),
                                              QStringLiteral("--report"), report_path} +
                                      extra);
    QVERIFY(process.waitForStarted(10000));
    QString state_seen;
    bool settings_seen = false;
    QElapsedTimer clock;
    clock.start();
    while (!process.waitForFinished(20) && clock.elapsed() < 90000) {
        const QStringList now = site.leftovers();
        if (!now.isEmpty()) {
            state_seen = now.first();
            settings_seen =
                settings_seen ||
                QFileInfo::exists(
                    QDir(site.tmp()).filePath(state_seen + QStringLiteral("/settings.json")));
        }
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        QFAIL("the self-test did not end within 90 s");
    }
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, stderr_summary(err).constData());
    QVERIFY2(!state_seen.isEmpty(), "no state folder appeared in TMPDIR");
    QVERIFY(settings_seen);
    QCOMPARE(site.leftovers(), QStringList());

    const std::optional<JsonValue> report = read_json(report_path);
    QVERIFY(report);
    QCOMPARE(keys_of(*report),
             kInitialKeys + QStringList{QStringLiteral("video_sha256")} + kFrameKeys + kFinishKeys);
    QCOMPARE(member(*report, QStringLiteral("version")).to_string(), QStringLiteral(VORLUNE_VERSION));
    QVERIFY(member(*report, QStringLiteral("frozen")).is_bool());
    QCOMPARE(member(*report, QStringLiteral("frozen")).to_bool(), frozen);
    QVERIFY(member(*report, QStringLiteral("passed")).is_bool());
    QVERIFY(member(*report, QStringLiteral("passed")).to_bool());
    QCOMPARE(member(*report, QStringLiteral("video")).to_string(),
             QFileInfo(site.video()).canonicalFilePath());
    QVERIFY(member(*report, QStringLiteral("errors")).is_array());
    QCOMPARE(texts(member(*report, QStringLiteral("errors"))), QStringList());
    QVERIFY(member(*report, QStringLiteral("valid_frames")).is_integer());
    QVERIFY(member(*report, QStringLiteral("valid_frames")).to_integer() >= 30);
    QVERIFY(member(*report, QStringLiteral("ghost_region_frames")).is_integer());
    // The run ends at the 25th frame of the ghost region, and the jump there came after the
    // 15th frame from the start.
    const qint64 ghost_frames = member(*report, QStringLiteral("ghost_region_frames")).to_integer();
    QVERIFY2(ghost_frames >= 25, qPrintable(QString::number(ghost_frames)));
    QVERIFY(member(*report, QStringLiteral("valid_frames")).to_integer() >= 15 + ghost_frames);
    QCOMPARE(member(*report, QStringLiteral("qt")).to_string(), QStringLiteral(QT_VERSION_STR));
    QCOMPARE(member(*report, QStringLiteral("qt_runtime")).to_string(),
             QString::fromLatin1(qVersion()));
    const QString digest = member(*report, QStringLiteral("video_sha256")).to_string();
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(digest).hasMatch());
    QCOMPARE(digest, sha256_of(show_video()));
    QCOMPARE(member(*report, QStringLiteral("frame_width")).to_integer(), 1920);
    QCOMPARE(member(*report, QStringLiteral("frame_height")).to_integer(), 1080);
    QVERIFY(member(*report, QStringLiteral("playback_rate")).is_real());
    QCOMPARE(member(*report, QStringLiteral("playback_rate")).to_real(), 1.0);
    QVERIFY(member(*report, QStringLiteral("duration_ms")).is_integer());
    QCOMPARE(member(*report, QStringLiteral("duration_ms")).to_integer(), 60000);
    QCOMPARE(member(*report, QStringLiteral("loops")).to_integer(), -1);
    QCOMPARE(member(*report, QStringLiteral("native_widget")).to_string(),
             QStringLiteral("RasterVideo"));
    QVERIFY(member(*report, QStringLiteral("audio_output")).is_bool());
    QVERIFY(!member(*report, QStringLiteral("audio_output")).to_bool());

    const QImage snapshot(QDir(site.work()).filePath(QStringLiteral("check.png")), "PNG");
    QCOMPARE(snapshot.size(), QSize(1920, 1080));
    // The settings went to the temporary state folder, not to the user's.
    QCOMPARE(files_below(site.state()), QStringList());
}

void TestSelfTest::failed_video_check_data()
{
    // "absent", "folder", "changed", "no backend" or "broken backend"
    QTest::addColumn<QString>("video");
    QTest::addColumn<bool>("with_report");
    QTest::addColumn<QString>("error");

    const QString missing = QStringLiteral("Missing bundled video");
    const QString mismatch = QStringLiteral("Video integrity mismatch");
    QTest::newRow("absent") << QStringLiteral("absent") << true << missing;
    QTest::newRow("absent, no report") << QStringLiteral("absent") << false << missing;
    QTest::newRow("a folder in its place") << QStringLiteral("folder") << true << missing;
    QTest::newRow("one byte changed") << QStringLiteral("changed") << true << mismatch;
    QTest::newRow("one byte changed, no report") << QStringLiteral("changed") << false << mismatch;
    // Qt would abort at the first media object; the self-test reports it before the window.
    QTest::newRow("no multimedia backend")
        << QStringLiteral("no backend") << true << QStringLiteral("Missing multimedia backend");
    // A plugin that cannot load (on Windows N, the kit's, without Media Foundation) would end
    // the program at the first media object as well.
    QTest::newRow("multimedia backend that cannot load")
        << QStringLiteral("broken backend") << true
        << QStringLiteral("Multimedia backend failed to load: ");
}

void TestSelfTest::failed_video_check()
{
    QFETCH(QString, video);
    QFETCH(bool, with_report);
    QFETCH(QString, error);

    Site site;
    const bool no_backend =
        video == QLatin1String("no backend") || video == QLatin1String("broken backend");
    const bool real_video = video == QLatin1String("changed") || no_backend;
    QVERIFY(site.install(real_video ? show_video() : QString()));
    if (video == QLatin1String("folder")) QVERIFY(QDir().mkpath(site.video()));
    QString expected_digest;
    QProcessEnvironment environment = site.environment();
    if (no_backend) {
        // Qt is sent to a plugin folder that holds the platform plugins but no multimedia
        // backend, or one that cannot load.
        const QString plugins = QDir(site.root()).filePath(QStringLiteral("plugins"));
        QVERIFY(QDir(QDir(plugins).filePath(QStringLiteral("multimedia"))).removeRecursively());
        QVERIFY(QDir().mkpath(plugins));
        if (video == QLatin1String("broken backend")) {
            QVERIFY(QDir(plugins).mkpath(QStringLiteral("multimedia")));
            QVERIFY(QFile::copy(broken_backend_plugin(),
                                QDir(plugins).filePath(QStringLiteral("multimedia/") +
                                                       backend_plugin_name())));
        }
        const QDir platforms(QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath))
                                 .filePath(QStringLiteral("platforms")));
#ifdef Q_OS_WIN
        // The Windows program reads its paths from a qt.conf compiled into it, and away from
        // the package its plugins come from QT_PLUGIN_PATH: point that at the folder.
        QVERIFY(QDir(plugins).mkpath(QStringLiteral("platforms")));
        for (const QString &name : platforms.entryList(QDir::Files))
            QVERIFY(QFile::copy(platforms.filePath(name),
                                QDir(plugins).filePath(QStringLiteral("platforms/") + name)));
        environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QDir::toNativeSeparators(plugins));
#else
        // A qt.conf beside the executable does it.
        QVERIFY(QFile::link(platforms.path(), QDir(plugins).filePath(QStringLiteral("platforms"))));
        QFile conf(QDir(site.root()).filePath(QStringLiteral("qt.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[Paths]\nPlugins = plugins\n");
        conf.close();
#endif
        expected_digest = sha256_of(site.video());
    }
    if (video == QLatin1String("changed")) {
        QFile file(site.video());
        QVERIFY(file.open(QIODevice::ReadWrite));
        const qint64 middle = file.size() / 2;
        QVERIFY(file.seek(middle));
        const char byte = file.read(1).at(0);
        QVERIFY(file.seek(middle));
        QCOMPARE(file.write(QByteArray(1, char(byte ^ 0x01))), qint64(1));
        file.close();
        expected_digest = sha256_of(site.video());
        QVERIFY(expected_digest != sha256_of(show_video()));
    }
    const QStringList installed = files_below(site.root());
    const QString report_path = QDir(site.work()).filePath(QStringLiteral("out/check.json"));

    const RunResult result = site.self_test(
        with_report ? QStringList{QStringLiteral("--report"), report_path} : QStringList(),
        environment);
    QVERIFY(result.finished);
    QVERIFY2(result.exit_code == 1, stderr_summary(result.err).constData());
    QCOMPARE(site.leftovers(), QStringList());
    // No window was made: with the video missing, a window would have logged that to
    // runtime.log.
    QCOMPARE(files_below(site.root()), installed);

    if (!with_report) {
        QCOMPARE(files_below(site.work()), QStringList());
        return;
    }
    QCOMPARE(files_below(site.work()), QStringList{QStringLiteral("out/check.json")});
    const std::optional<JsonValue> report = read_json(report_path);
    QVERIFY(report);
    QCOMPARE(keys_of(*report), expected_digest.isEmpty()
                                   ? kInitialKeys
                                   : kInitialKeys + QStringList{QStringLiteral("video_sha256")});
    const QStringList errors = texts(member(*report, QStringLiteral("errors")));
    if (video == QLatin1String("broken backend")) {
        // The plugin, and the system's reason: on Linux it names the library the plugin lacks,
        // Windows only says that a module was not found.
        const QString plugin = QDir::toNativeSeparators(
            QFileInfo(QDir(site.root()).filePath(QStringLiteral("plugins/multimedia/") +
                                                 backend_plugin_name()))
                .canonicalFilePath());
        const QString prefix = error + plugin + QStringLiteral(": ");
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(prefix) && errors.first().size() > prefix.size(),
                 qPrintable(errors.first()));
#ifndef Q_OS_WIN
        QVERIFY2(errors.first().contains(QStringLiteral("vorlune_missing_library")),
                 qPrintable(errors.first()));
#endif
    } else {
        QCOMPARE(errors, QStringList{error});
    }
    QVERIFY(!member(*report, QStringLiteral("passed")).to_bool());
    QCOMPARE(member(*report, QStringLiteral("valid_frames")).to_integer(), 0);
    QCOMPARE(member(*report, QStringLiteral("ghost_region_frames")).to_integer(), 0);
    QCOMPARE(member(*report, QStringLiteral("video")).to_string(),
             QDir(QFileInfo(site.root()).canonicalFilePath())
                 .filePath(QStringLiteral("media/veggshow.mp4")));
    if (!expected_digest.isEmpty())
        QCOMPARE(member(*report, QStringLiteral("video_sha256")).to_string(), expected_digest);
}

void TestSelfTest::show_length_data()
{
    QTest::addColumn<QString>("launcher");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<qint64>("duration_ms");

    QTest::newRow("59.96 s") << QStringLiteral("vorlune_short") << QStringLiteral("short.mp4") << 1
                             << qint64(59960);
    // The same picture at 60.00 s passes: the length alone decides above.
    QTest::newRow("60.00 s") << QStringLiteral("vorlune_full") << QStringLiteral("full.mp4") << 0
                             << qint64(60000);
}

void TestSelfTest::show_length()
{
    QFETCH(QString, launcher);
    QFETCH(QString, clip);
    QFETCH(int, exit_code);
    QFETCH(qint64, duration_ms);

    Site site;
    QVERIFY(site.install(build_clip(clip), false, build_launcher(launcher)));
    const QString report_path = QDir(site.work()).filePath(QStringLiteral("check.json"));
    const RunResult result = site.self_test({QStringLiteral("--report"), report_path});
    QVERIFY(result.finished);
    QVERIFY2(result.exit_code == exit_code, stderr_summary(result.err).constData());

    const std::optional<JsonValue> report = read_json(report_path);
    QVERIFY(report);
    QCOMPARE(texts(member(*report, QStringLiteral("errors"))), QStringList());
    QCOMPARE(member(*report, QStringLiteral("passed")).to_bool(), exit_code == 0);
    QCOMPARE(member(*report, QStringLiteral("video_sha256")).to_string(),
             sha256_of(build_clip(clip)));
    QCOMPARE(member(*report, QStringLiteral("duration_ms")).to_integer(), duration_ms);
    // Both runs went the whole way: 15 frames from the start, then 25 in the ghost region.
    const qint64 ghost_frames = member(*report, QStringLiteral("ghost_region_frames")).to_integer();
    QVERIFY2(ghost_frames >= 25, qPrintable(QString::number(ghost_frames)));
    QVERIFY(member(*report, QStringLiteral("valid_frames")).to_integer() >= 15 + ghost_frames);
    QCOMPARE(member(*report, QStringLiteral("frame_width")).to_integer(), 320);
    QCOMPARE(member(*report, QStringLiteral("frame_height")).to_integer(), 240);
    QCOMPARE(member(*report, QStringLiteral("loops")).to_integer(), -1);
    QCOMPARE(member(*report, QStringLiteral("playback_rate")).to_real(), 1.0);
    // The snapshot is a frame of the ghost region: plain red.
    const QImage snapshot(QDir(site.work()).filePath(QStringLiteral("check.png")), "PNG");
    QCOMPARE(snapshot.size(), QSize(320, 240));
    const QColor centre = snapshot.pixelColor(160, 120);
    QVERIFY2(centre.red() > 200 && centre.green() < 60 && centre.blue() < 60,
             qPrintable(centre.name()));
}

void TestSelfTest::report_paths_data()
{
    QTest::addColumn<QString>("argument"); // relative ones count from the working folder
    QTest::addColumn<QString>("report");   // below the working folder
    QTest::addColumn<QString>("snapshot"); // below the working folder; empty: none

    QTest::newRow("no extension") << QStringLiteral("@/existing/check")
                                  << QStringLiteral("existing/check")
                                  << QStringLiteral("existing/check.png");
    QTest::newRow("other extension, relative")
        << QStringLiteral("existing/check.txt") << QStringLiteral("existing/check.txt")
        << QStringLiteral("existing/check.png");
    QTest::newRow("dot in the folder only, relative")
        << QStringLiteral("existing.d/check") << QStringLiteral("existing.d/check")
        << QStringLiteral("existing.d/check.png");
    QTest::newRow("leading dot, relative")
        << QStringLiteral(".check") << QStringLiteral(".check") << QStringLiteral(".check.png");
    QTest::newRow("folder not there yet") << QStringLiteral("@/new/deeper/check.json")
                                          << QStringLiteral("new/deeper/check.json") << QString();
    // A report named like a snapshot keeps its whole name under the snapshot's: the two files
    // never meet.
    QTest::newRow(".png report") << QStringLiteral("check.png") << QStringLiteral("check.png")
                                 << QStringLiteral("check.png.png");
    QTest::newRow(".PNG report") << QStringLiteral("@/CHECK.PNG") << QStringLiteral("CHECK.PNG")
                                 << QStringLiteral("CHECK.PNG.png");
}

void TestSelfTest::report_paths()
{
    QFETCH(QString, argument);
    QFETCH(QString, report);
    QFETCH(QString, snapshot);

    Site site;
    QVERIFY(site.install(show_video()));
    QVERIFY(QDir(site.work()).mkpath(QStringLiteral("existing")));
    QVERIFY(QDir(site.work()).mkpath(QStringLiteral("existing.d")));
    argument.replace(QLatin1Char('@'), site.work());

    const RunResult result = site.self_test({QStringLiteral("--report"), argument});
    QVERIFY(result.finished);
    QVERIFY2(result.exit_code == 0, stderr_summary(result.err).constData());

    QStringList expected{report};
    if (!snapshot.isEmpty()) expected.append(snapshot);
    expected.sort();
    QCOMPARE(files_below(site.work()), expected);
    const std::optional<JsonValue> written = read_json(QDir(site.work()).filePath(report));
    QVERIFY(written);
    QVERIFY(member(*written, QStringLiteral("passed")).to_bool());
    if (!snapshot.isEmpty())
        QCOMPARE(QImage(QDir(site.work()).filePath(snapshot), "PNG").size(), QSize(1920, 1080));
}

// Two runs in which the decoder never delivers a frame, side by side to spend the 20 s once:
// an MP4 without a picture (no frame and no error), and bytes the player can't open (the
// window enters its error state at once, and the self-test still waits for its time-out).
void TestSelfTest::decoder_time_out()
{
    Site silent;
    Site broken;
    QVERIFY(silent.install(build_clip(QStringLiteral("soundonly.mp4")), false,
                           build_launcher(QStringLiteral("vorlune_soundonly"))));
    QVERIFY(broken.install(build_clip(QStringLiteral("noise.mp4")), false,
                           build_launcher(QStringLiteral("vorlune_noise"))));

    std::unique_ptr<QProcess> processes[2];
    const Site *sites[2] = {&silent, &broken};
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 2; ++i) {
        processes[i] = std::make_unique<QProcess>();
        processes[i]->setProcessEnvironment(sites[i]->environment());
        processes[i]->setWorkingDirectory(sites[i]->work());
        processes[i]->setProcessChannelMode(QProcess::MergedChannels);
        processes[i]->setStandardOutputFile(sites[i]->output());
        processes[i]->start(sites[i]->program(),
                            {QStringLiteral("--self-test"), QStringLiteral("--report"),
                             QStringLiteral("check.json")});
        QVERIFY(processes[i]->waitForStarted(10000));
    }
    // Twenty seconds: long enough for a show's heartbeat file, which a self-test never writes.
    qint64 elapsed[2] = {0, 0};
    bool status_seen = false;
    for (int i = 0; i < 2; ++i) {
        bool ended = false;
        while (!ended && clock.elapsed() < 120000) {
            ended = processes[i]->waitForFinished(50);
            for (const Site *site : sites) {
                for (const QString &state : site->leftovers())
                    status_seen = status_seen ||
                                  QFileInfo::exists(QDir(site->tmp()).filePath(
                                      state + QStringLiteral("/status.json")));
            }
        }
        elapsed[i] = clock.elapsed();
        if (!ended) processes[i]->kill();
        QVERIFY2(ended, "a self-test without frames did not end");
    }
    QVERIFY(!status_seen);

    for (int i = 0; i < 2; ++i) {
        const Site &site = *sites[i];
        QFile output(site.output());
        output.open(QIODevice::ReadOnly);
        QCOMPARE(processes[i]->exitStatus(), QProcess::NormalExit);
        QVERIFY2(processes[i]->exitCode() == 1, stderr_summary(output.readAll()).constData());
        // The time-out is 20 s from the set-up: nothing may cut it short.
        QVERIFY2(elapsed[i] >= 19000, qPrintable(QString::number(elapsed[i])));
        QCOMPARE(site.leftovers(), QStringList());
        const std::optional<JsonValue> report =
            read_json(QDir(site.work()).filePath(QStringLiteral("check.json")));
        QVERIFY(report);
        QCOMPARE(keys_of(*report),
                 kInitialKeys + QStringList{QStringLiteral("video_sha256")} + kFinishKeys);
        QVERIFY(!member(*report, QStringLiteral("passed")).to_bool());
        QCOMPARE(member(*report, QStringLiteral("valid_frames")).to_integer(), 0);
        QCOMPARE(member(*report, QStringLiteral("ghost_region_frames")).to_integer(), 0);
        QCOMPARE(member(*report, QStringLiteral("native_widget")).to_string(),
                 QStringLiteral("RasterVideo"));
        QVERIFY(!QFileInfo::exists(QDir(site.work()).filePath(QStringLiteral("check.png"))));
    }

    // A video without a picture is the window's error too, logged as such.
    const QString no_picture =
        QStringLiteral("Filen har ingen video: Godkjent original fra 30. oktober");
    const std::optional<JsonValue> silent_report =
        read_json(QDir(silent.work()).filePath(QStringLiteral("check.json")));
    QCOMPARE(texts(member(*silent_report, QStringLiteral("errors"))),
             (QStringList{QStringLiteral("Packaged decoder timed out"), no_picture}));
    // Lines end in CR LF on Windows.
    const QStringList silent_log =
        QString::fromUtf8(read_file(QDir(silent.root()).filePath(QStringLiteral("runtime.log"))))
            .split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    QCOMPARE(silent_log.size(), 1);
    QCOMPARE(silent_log.first().section(QLatin1Char(' '), 1), no_picture);

    // The window's own error comes after the time-out, as the window logged it.
    QFile log(QDir(broken.root()).filePath(QStringLiteral("runtime.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList log_lines = QString::fromUtf8(log.readAll())
                                      .split(QRegularExpression(QStringLiteral("\r?\n")),
                                             Qt::SkipEmptyParts);
    QCOMPARE(log_lines.size(), 1);
    const QString window_error = log_lines.first().section(QLatin1Char(' '), 1);
    QVERIFY(!window_error.isEmpty());
    const std::optional<JsonValue> broken_report =
        read_json(QDir(broken.work()).filePath(QStringLiteral("check.json")));
    QCOMPARE(texts(member(*broken_report, QStringLiteral("errors"))),
             (QStringList{QStringLiteral("Packaged decoder timed out"), window_error}));
}

void TestSelfTest::interrupted_data()
{
#ifdef Q_OS_UNIX
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
#endif
}

// A stop signal during a self-test: no pass (exit code 1), the report says why, and the
// temporary state folder is gone. The run waits for frames that never come, so only the signal
// can end it early.
void TestSelfTest::interrupted()
{
#ifdef Q_OS_UNIX
    QFETCH(int, signal_number);
    Site site;
    QVERIFY(site.install(build_clip(QStringLiteral("soundonly.mp4")), false,
                         build_launcher(QStringLiteral("vorlune_soundonly"))));
    QProcess process;
    process.setProcessEnvironment(site.environment());
    process.setWorkingDirectory(site.work());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(site.output());
    process.start(site.program(), {QStringLiteral("--self-test"), QStringLiteral("--report"),
                                   QStringLiteral("check.json")});
    QVERIFY(process.waitForStarted(10000));
    // The run holds its lock in its own state folder once the window is next.
    QTRY_VERIFY_WITH_TIMEOUT(!site.leftovers().isEmpty() &&
                                 QFileInfo::exists(QDir(site.tmp())
                                                       .filePath(site.leftovers().first() +
                                                                 QStringLiteral("/player.lock"))),
                             30000);
    QCOMPARE(::kill(pid_t(process.processId()), signal_number), 0);
    const bool ended = process.waitForFinished(30000);
    if (!ended) process.kill();
    QVERIFY2(ended, "the interrupted self-test did not end");

    QFile output(site.output());
    output.open(QIODevice::ReadOnly);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 1, stderr_summary(output.readAll()).constData());
    QCOMPARE(site.leftovers(), QStringList());
    const std::optional<JsonValue> report =
        read_json(QDir(site.work()).filePath(QStringLiteral("check.json")));
    QVERIFY(report);
    QVERIFY(!member(*report, QStringLiteral("passed")).to_bool());
    // The reason first, then the window's own error about the clip without a picture.
    QCOMPARE(texts(member(*report, QStringLiteral("errors"))),
             (QStringList{QStringLiteral("Self-test interrupted"),
                          QStringLiteral("Filen har ingen video: Godkjent original fra 30. "
                                         "oktober")}));
#else
    QSKIP("signals are Unix things");
#endif
}

// A self-test uses a state folder of its own: a running show, with the same LOCALAPPDATA and
// the same installation, neither stops it nor is stopped by it.
void TestSelfTest::beside_running_show()
{
    Site site;
    QVERIFY(site.install(show_video()));
    QProcess show;
    show.setProcessEnvironment(site.environment());
    show.setWorkingDirectory(site.work());
    show.setProcessChannelMode(QProcess::MergedChannels);
    show.setStandardOutputFile(site.output());
    show.start(site.program(), QStringList());
    QVERIFY(show.waitForStarted(10000));
    const QString lock = QDir(site.state()).filePath(QStringLiteral("Vorlune/player.lock"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(lock), 30000);

    const QString report_path = QDir(site.work()).filePath(QStringLiteral("check.json"));
    const RunResult result = site.self_test({QStringLiteral("--report"), report_path});
    QVERIFY(result.finished);
    QVERIFY2(result.exit_code == 0, stderr_summary(result.err).constData());
    const std::optional<JsonValue> report = read_json(report_path);
    QVERIFY(report);
    QVERIFY(member(*report, QStringLiteral("passed")).to_bool());

    QCOMPARE(show.state(), QProcess::Running);
    QVERIFY(QFileInfo::exists(lock));
    show.kill();
    show.waitForFinished(10000);
}

void TestSelfTest::unwritable_report_data()
{
    QTest::addColumn<bool>("with_video");
    QTest::addColumn<QString>("report"); // below the working folder
    // Permission bits don't stop root, so the paths are made unwritable by what lies there.
    QTest::newRow("names a folder") << true << QStringLiteral("taken");
    QTest::newRow("parent is a regular file") << true << QStringLiteral("plain/check.json");
    QTest::newRow("parent is a regular file, video missing")
        << false << QStringLiteral("plain/check.json");
}

void TestSelfTest::unwritable_report()
{
    QFETCH(bool, with_video);
    QFETCH(QString, report);

    Site site;
    QVERIFY(site.install(with_video ? show_video() : QString()));
    QVERIFY(QDir(site.work()).mkpath(QStringLiteral("taken")));
    QFile plain(QDir(site.work()).filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString path = QDir(site.work()).filePath(report);

    const RunResult result = site.self_test({QStringLiteral("--report"), path});
    QVERIFY(result.finished);
    QCOMPARE(result.exit_code, 1);
    QVERIFY2(result.err.contains(QDir::toNativeSeparators(path).toLocal8Bit()),
             stderr_summary(result.err).constData());
    QVERIFY(QFileInfo(path).isDir() || !QFileInfo::exists(path));
    QCOMPARE(site.leftovers(), QStringList());
}

QTEST_GUILESS_MAIN(TestSelfTest)
#include "tst_selftest.moc"
