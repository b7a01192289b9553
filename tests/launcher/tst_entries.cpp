// Both entry points as an installer meets them: from folders and with files whose names hold
// letters such as "ø", in a package that lacks its multimedia backend, and with what they write
// on standard error.
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;

namespace {

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString show_video()
{
    return QDir(bin_folder()).filePath(QStringLiteral("media/veggshow.mp4"));
}

// What the FFmpeg backend and FFmpeg print while they look for hardware decoders.
const QStringList kChatter{QStringLiteral(">>>> listing codecs"), QStringLiteral("Checking HW"),
                           QStringLiteral("hw context"), QStringLiteral("AVHWDeviceContext"),
                           QStringLiteral("HW accelerators")};

} // namespace

class TestEntries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void self_test_from_a_folder_with_non_ascii_letters_data();
    void self_test_from_a_folder_with_non_ascii_letters();
    void launcher_show_from_a_folder_with_non_ascii_letters();
    void standalone_from_a_folder_with_non_ascii_letters_data();
    void standalone_from_a_folder_with_non_ascii_letters();
    void missing_multimedia_backend_data();
    void missing_multimedia_backend();
    void standard_error_holds_no_backend_chatter_data();
    void standard_error_holds_no_backend_chatter();

private:
    QTemporaryDir _top;
};

void TestEntries::initTestCase()
{
    QVERIFY(_top.isValid());
    QVERIFY(QFileInfo(show_video()).isFile());
}

void TestEntries::self_test_from_a_folder_with_non_ascii_letters_data()
{
    QTest::addColumn<QString>("folder"); // the installation folder
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("report");
    QTest::newRow("Norwegian letters")
        << QString::fromUtf8("Users/Bjørn/spøk/Vorlune") << QString::fromUtf8("Bjørn-state")
        << QString::fromUtf8("rapport-æøå.json");
    // Outside Windows' ANSI code page: lost when the command line is read as 8-bit text.
    QTest::newRow("Cyrillic, Greek and Japanese letters")
        << QString::fromUtf8("Users/Ольга/Ωμέγα/Vorlune") << QString::fromUtf8("Ольга-state")
        << QString::fromUtf8("отчёт-日本語.json");
}

void TestEntries::self_test_from_a_folder_with_non_ascii_letters()
{
    QFETCH(QString, folder);
    QFETCH(QString, state);
    QFETCH(QString, report);
    const QString root = _top.filePath(folder);
    QVERIFY(make_installation(root, show_video(), true));
    report = _top.filePath(report);
    const RunResult result =
        run(QDir(root).filePath(QStringLiteral("Vorlune")),
            {QStringLiteral("--self-test"), QStringLiteral("--report"), report},
            offscreen_environment(_top.filePath(state)), 90000);
    QVERIFY2(result.finished && result.exit_code == 0, result.err.right(2000).constData());
    const std::optional<JsonValue> json = read_json(report);
    QVERIFY(json);
    QVERIFY(member(*json, QStringLiteral("passed")).to_bool());
    QCOMPARE(member(*json, QStringLiteral("video")).to_string(),
             QDir(root).filePath(QStringLiteral("media/veggshow.mp4")));
    QVERIFY(runtime_log_texts(root).isEmpty());
}

void TestEntries::launcher_show_from_a_folder_with_non_ascii_letters()
{
    const QString root = _top.filePath(QString::fromUtf8("spøk/show"));
    QVERIFY(make_installation(root, show_video()));
    const QString report = _top.filePath(QString::fromUtf8("spøk/live.json"));
    QProcess show;
    show.setProcessEnvironment(offscreen_environment(_top.filePath(QStringLiteral("state-show"))));
    show.start(QDir(root).filePath(QStringLiteral("Vorlune")),
               {QStringLiteral("--windowed"), QStringLiteral("--report"), report});
    QVERIFY(show.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(report).size() > 0, 30000);
    QTest::qWait(200); // written in one go: let it land
    show.kill();
    show.waitForFinished(10000);
    const std::optional<JsonValue> json = read_json(report);
    QVERIFY(json);
    QCOMPARE(member(*json, QStringLiteral("phase")).to_string(), QStringLiteral("PLAYING"));
    QVERIFY(member(*json, QStringLiteral("valid_frames")).to_integer() > 10);
    QCOMPARE(member(*json, QStringLiteral("error")).to_string(), QString());
    QVERIFY(runtime_log_texts(root).isEmpty());
}

void TestEntries::standalone_from_a_folder_with_non_ascii_letters_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::newRow("precomposed") << QByteArray(
        R"({"mode": "precomposed", "video_file": "spøkelse.mp4"})");
    QTest::newRow("playlist") << QByteArray(R"({"mode": "playlist", "playlist": [
        {"title": "Æ", "file": "æøå.mp4"}, {"title": "S", "file": "scener/spøkelse.mp4"}]})");
    QTest::newRow("overlay") << QByteArray(R"({"mode": "continuous_overlay",
        "video_file": "æøå.mp4", "ghost_file": "scener/spøkelse.mp4", "ghost_gap_seconds": 1})");
}

void TestEntries::standalone_from_a_folder_with_non_ascii_letters()
{
    QFETCH(QByteArray, settings);
    const QString root = _top.filePath(QString::fromUtf8("spøkelser/") +
                                       QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(make_installation(root, QString()));
    for (const char *name : {"spøkelse.mp4", "æøå.mp4", "scener/spøkelse.mp4"})
        QVERIFY(make_clip(QDir(root).filePath(QString::fromUtf8(name)), 1.0));
    QVERIFY(write_file(QDir(root).filePath(QStringLiteral("settings.json")), settings));

    // A show that cannot open its file logs it at once; one that plays runs on and logs
    // nothing, through several passes and scene changes (and ghost passes).
    const RunResult result =
        run(QDir(root).filePath(QStringLiteral("edderkopper_avspiller")), {},
            offscreen_environment(_top.filePath(QStringLiteral("state"))), 4500);
    QVERIFY2(!result.finished, "the player ended by itself");
    QVERIFY2(runtime_log_texts(root).isEmpty(),
             qPrintable(runtime_log_texts(root).join(QLatin1Char('\n'))));
}

void TestEntries::missing_multimedia_backend_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("broken");          // a backend plugin that cannot load, instead of none
    QTest::addColumn<QString>("expected_log"); // a regular expression
    const QString missing = QRegularExpression::escape(
        QStringLiteral("Fant ingen multimediemotor: Qt-tillegget for FFmpeg mangler"));
    // The plugin that failed, and the system's reason: on Linux it names the library the plugin
    // lacks, Windows only says that a module was not found.
#ifdef Q_OS_WIN
    const QString reason = QStringLiteral(".+");
#else
    const QString reason = QStringLiteral(".*vorlune_missing_library.*");
#endif
    const QString broken =
        QRegularExpression::escape(QStringLiteral("Fant ingen multimediemotor: Qt-tillegget for "
                                                  "FFmpeg (")) +
        QStringLiteral(".*%1\\) kunne ikke lastes: ")
            .arg(QRegularExpression::escape(backend_plugin_name())) +
        reason;
    QTest::newRow("launcher") << QStringLiteral("Vorlune") << false << missing;
    QTest::newRow("standalone player")
        << QStringLiteral("edderkopper_avspiller") << false << missing;
    QTest::newRow("launcher, plugin cannot load") << QStringLiteral("Vorlune") << true << broken;
    QTest::newRow("standalone player, plugin cannot load")
        << QStringLiteral("edderkopper_avspiller") << true << broken;
}

void TestEntries::missing_multimedia_backend()
{
    QFETCH(QString, program);
    QFETCH(bool, broken);
    QFETCH(QString, expected_log);
    // A package whose plugin folders hold the platforms but no multimedia backend, or one that
    // cannot load in the place of its own.
    const QString root = _top.filePath(
        (broken ? QStringLiteral("broken-") : QStringLiteral("nobackend-")) + program);
    QVERIFY(make_installation(root, show_video(), true));
    QDir own_multimedia(QDir(root).filePath(QStringLiteral("_internal/plugins/multimedia")));
    QVERIFY(own_multimedia.removeRecursively());
    if (broken) {
        QVERIFY(QDir().mkpath(own_multimedia.path()));
        QVERIFY(
            QFile::copy(broken_backend_plugin(), own_multimedia.filePath(backend_plugin_name())));
    }
    QVERIFY(write_file(QDir(root).filePath(QStringLiteral("settings.json")),
                       R"({"mode": "precomposed", "video_file": "media/veggshow.mp4"})"));
    QVERIFY(
        write_file(QDir(root).filePath(QStringLiteral("qt.conf")), "[Paths]\nPlugins = plugins\n"));
    const QString platforms = QDir(root).filePath(QStringLiteral("plugins/platforms"));
    QVERIFY(QDir().mkpath(platforms));
#ifdef Q_OS_WIN
    const QString offscreen = QStringLiteral("qoffscreen.dll");
#else
    const QString offscreen = QStringLiteral("libqoffscreen.so");
#endif
    QVERIFY(QFile::copy(QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath))
                            .filePath(QStringLiteral("platforms/") + offscreen),
                        QDir(platforms).filePath(offscreen)));
    QProcessEnvironment environment =
        offscreen_environment(_top.filePath(QStringLiteral("state-nb")));
#ifdef Q_OS_WIN
    // The Windows launcher reads its paths from a qt.conf compiled into it, and away from the
    // package both programs find their plugins through QT_PLUGIN_PATH: point that there too.
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"),
                       QDir::toNativeSeparators(QDir(root).filePath(QStringLiteral("plugins"))));
#endif

    const RunResult result = run(QDir(root).filePath(program), {}, environment, 3000);
    QVERIFY2(!result.finished, qPrintable(QStringLiteral("ended with %1: %2")
                                              .arg(result.exit_code)
                                              .arg(QString::fromUtf8(result.err.right(1000)))));
    const QStringList lines = runtime_log_texts(root);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(QRegularExpression(QLatin1Char('^') + expected_log + QLatin1Char('$'))
                 .match(lines.first())
                 .hasMatch(),
             qPrintable(lines.first()));
}

void TestEntries::standard_error_holds_no_backend_chatter_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("launcher") << QStringLiteral("Vorlune");
    QTest::newRow("standalone player") << QStringLiteral("edderkopper_avspiller");
}

void TestEntries::standard_error_holds_no_backend_chatter()
{
    QFETCH(QString, program);
    const QString root = _top.filePath(QStringLiteral("quiet-") + program);
    QVERIFY(make_installation(root, show_video()));
    QVERIFY(write_file(QDir(root).filePath(QStringLiteral("settings.json")),
                       R"({"mode": "precomposed", "video_file": "media/veggshow.mp4"})"));
    const RunResult result =
        run(QDir(root).filePath(program), {},
            offscreen_environment(_top.filePath(QStringLiteral("state-q"))), 2500);
    QVERIFY(!result.finished);
    for (const QString &chatter : kChatter)
        QVERIFY2(!result.err.contains(chatter.toUtf8()), result.err.constData());
    QVERIFY(runtime_log_texts(root).isEmpty()); // it did play
}

QTEST_GUILESS_MAIN(TestEntries)
#include "tst_entries.moc"
