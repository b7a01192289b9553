// Tests of the settings reader's rules, the launcher's pinned write, the window's save and the
// file helpers beneath them.
#include "settings/fileio.h"
#include "settings/settings.h"
#include "system/platform.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/resource.h>
#endif
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(SettingsRecord)

namespace {

SettingsRecord with(const std::function<void(SettingsRecord &)> &change)
{
    SettingsRecord record;
    change(record);
    return record;
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray lines(QByteArray text)
{
    return text.replace("\n", line_ending());
}

// The file the launcher writes on a first run, byte for byte.
const char kPinnedFirstRun[] =
    "{\n"
    "  \"video_file\": \"media/veggshow.mp4\",\n"
    "  \"screen_index\": null,\n"
    "  \"playlist\": [],\n"
    "  \"mode\": \"precomposed\",\n"
    "  \"ghost_file\": \"../Production/Spokelse-vegg-runway-v1/Tre-skremmende-spokelser-runway-v4/"
    "tre-skremmende-spokelser-runway-v4.mp4\",\n"
    "  \"ghost_gap_seconds\": 10,\n"
    "  \"playback_rate\": 1.0,\n"
    "  \"ghost_entries_seconds\": [\n"
    "    10,\n"
    "    30,\n"
    "    50\n"
    "  ],\n"
    "  \"show_title\": \"Godkjent original fra 30. oktober\"\n"
    "}";

// The largest settings file that is read, in bytes.
constexpr qsizetype kSizeLimit = 4 * 1024 * 1024;

// Runs `work` on a thread of its own and waits up to 10 s for it. A FIFO that it may block on
// is opened for writing after the wait, which frees a blocked reader, so that the test fails
// instead of hanging. False when it did not end in time or threw.
bool within_time(const std::function<void()> &work, const QString &fifo = QString())
{
    std::promise<bool> done;
    std::future<bool> result = done.get_future();
    std::thread worker([&] {
        try {
            work();
            done.set_value(true);
        } catch (...) {
            done.set_value(false);
        }
    });
    const bool in_time = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
#ifdef Q_OS_UNIX
    if (!in_time && !fifo.isEmpty()) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
#else
    Q_UNUSED(fifo) // no FIFOs on Windows
#endif
    worker.join();
    return in_time && result.get();
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void defaults_when_unreadable();
    void key_rules_data();
    void key_rules();
    void hostile_input_data();
    void hostile_input();
    void special_files_data();
    void special_files();
    void deep_nesting_data();
    void deep_nesting();
    void pinned_first_run();
    void pinned_keeps_screen_and_ghost_file();
    void save_form();
    void round_trip_data();
    void round_trip();
    void save_failures_data();
    void save_failures();
    void short_write_keeps_old_file();
    void concurrent_writers_data();
    void concurrent_writers();
    void with_suffix_data();
    void with_suffix();
    void executable_path_is_canonical();

private:
    std::unique_ptr<QTemporaryDir> _dir;
};

void TestSettings::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
}

void TestSettings::defaults_when_unreadable()
{
    const SettingsRecord defaults = settings_from(_dir->filePath("missing.json"));
    QCOMPARE(
        defaults.video_file,
        QStringLiteral("../Production/Edderkopper-svart-v1/edderkopper-fra-taket-loop-v2.mp4"));
    QCOMPARE(defaults.screen_index, std::nullopt);
    QVERIFY(defaults.playlist.isEmpty());
    QCOMPARE(defaults.mode, QStringLiteral("playlist"));
    QCOMPARE(defaults.ghost_file,
             QStringLiteral(
                 "../Production/Spokelse-vegg-runway-v1/"
                 "Tre-skremmende-spokelser-runway-v4/tre-skremmende-spokelser-runway-v4.mp4"));
    QVERIFY(defaults.ghost_gap_seconds.is_integer());
    QCOMPARE(defaults.ghost_gap_seconds.to_integer(), qint64(10));
    QCOMPARE(defaults.playback_rate, 1.0);
    QCOMPARE(defaults.ghost_entries_seconds, QList<double>({10.0, 30.0, 50.0}));
    QCOMPARE(defaults.show_title, QString::fromUtf8("Edderkopper og spøkelser"));
    // A folder is no file either.
    QVERIFY(settings_from(_dir->path()) == defaults);
}

void TestSettings::key_rules_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<SettingsRecord>("expected");
    const SettingsRecord defaults;
    const QString title120 = QString(120, QLatin1Char('t'));

    QTest::newRow("all keys valid")
        << QByteArray(R"({"video_file": "/srv/show.mp4", "screen_index": 3,
              "playlist": [{"file": "a.mp4"}], "mode": "continuous_overlay",
              "ghost_file": "g.mp4", "ghost_gap_seconds": 12.5, "playback_rate": 0.5,
              "ghost_entries_seconds": [20, 5.5], "show_title": "Vis", "extra": 1})")
        << with([](SettingsRecord &r) {
               r.video_file = "/srv/show.mp4";
               r.screen_index = 3;
               r.playlist = {{"0", "Halloween", "a.mp4"}};
               r.mode = "continuous_overlay";
               r.ghost_file = "g.mp4";
               r.ghost_gap_seconds = JsonValue(12.5);
               r.playback_rate = 0.5;
               r.ghost_entries_seconds = {5.5, 20.0};
               r.show_title = "Vis";
           });

    // Whole-file failures: every key takes its default.
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf{\"screen_index\": 1}") << defaults;
    QTest::newRow("invalid UTF-8")
        << QByteArray("{\"screen_index\": 1, \"x\": \"\xc0\xaf\"}") << defaults;
    QTest::newRow("encoded surrogate")
        << QByteArray("{\"screen_index\": 1, \"x\": \"\xed\xa0\x80\"}") << defaults;
    QTest::newRow("trailing garbage") << QByteArray(R"({"screen_index": 1} x)") << defaults;
    QTest::newRow("top level array") << QByteArray(R"([{"screen_index": 1}])") << defaults;
    QTest::newRow("top level number") << QByteArray("1") << defaults;
    QTest::newRow("empty file") << QByteArray() << defaults;

    // One bad value never discards the others.
    const SettingsRecord screen2 = with([](SettingsRecord &r) { r.screen_index = 2; });
    QTest::newRow("rate overflows")
        << QByteArray(R"({"playback_rate": 1e400, "screen_index": 2})") << screen2;
    QTest::newRow("rate NaN") << QByteArray(R"({"playback_rate": NaN, "screen_index": 2})")
                              << screen2;
    QTest::newRow("all others bad")
        << QByteArray(R"({"video_file": "", "screen_index": 2, "playlist": 7, "mode": 1,
              "ghost_file": "ftp://x", "ghost_gap_seconds": true, "playback_rate": "1",
              "ghost_entries_seconds": [], "show_title": " "})")
        << screen2;
    QTest::newRow("last duplicate counts")
        << QByteArray(R"({"screen_index": 1, "screen_index": 2})") << screen2;
    QTest::newRow("last duplicate counts when bad")
        << QByteArray(R"({"screen_index": 1, "screen_index": "1"})") << defaults;

    // screen_index: a non-negative integer literal.
    const auto screen = [](qint64 index) {
        return with([index](SettingsRecord &r) { r.screen_index = index; });
    };
    QTest::newRow("screen 0") << QByteArray(R"({"screen_index": 0})") << screen(0);
    QTest::newRow("screen 3") << QByteArray(R"({"screen_index": 3})") << screen(3);
    QTest::newRow("screen 1.0") << QByteArray(R"({"screen_index": 1.0})") << defaults;
    QTest::newRow("screen 1e0") << QByteArray(R"({"screen_index": 1e0})") << defaults;
    QTest::newRow("screen true") << QByteArray(R"({"screen_index": true})") << defaults;
    QTest::newRow("screen -1") << QByteArray(R"({"screen_index": -1})") << defaults;
    QTest::newRow("screen string") << QByteArray(R"({"screen_index": "1"})") << defaults;
    QTest::newRow("screen null") << QByteArray(R"({"screen_index": null})") << defaults;
    QTest::newRow("screen largest")
        << QByteArray(R"({"screen_index": 9223372036854775807})") << screen(9223372036854775807LL);
    QTest::newRow("screen beyond 64 bits")
        << QByteArray(R"({"screen_index": 9223372036854775808})") << defaults;

    // ghost_gap_seconds: 1..3600, kept as found.
    const auto gap = [](const JsonValue &value) {
        return with([value](SettingsRecord &r) { r.ghost_gap_seconds = value; });
    };
    QTest::newRow("gap 0.5") << QByteArray(R"({"ghost_gap_seconds": 0.5})") << defaults;
    QTest::newRow("gap 3600.5") << QByteArray(R"({"ghost_gap_seconds": 3600.5})") << defaults;
    QTest::newRow("gap 3600") << QByteArray(R"({"ghost_gap_seconds": 3600})")
                              << gap(JsonValue(3600));
    QTest::newRow("gap 1") << QByteArray(R"({"ghost_gap_seconds": 1})") << gap(JsonValue(1));
    QTest::newRow("gap 1.5") << QByteArray(R"({"ghost_gap_seconds": 1.5})") << gap(JsonValue(1.5));
    QTest::newRow("gap 10.0 stays real")
        << QByteArray(R"({"ghost_gap_seconds": 10.0})") << gap(JsonValue(10.0));
    QTest::newRow("gap true") << QByteArray(R"({"ghost_gap_seconds": true})") << defaults;
    QTest::newRow("gap Infinity") << QByteArray(R"({"ghost_gap_seconds": Infinity})") << defaults;
    QTest::newRow("gap 400 digits")
        << QByteArray("{\"ghost_gap_seconds\": 1" + QByteArray(399, '0') + "}") << defaults;

    // playback_rate: 0.1..2, always a real.
    const auto rate = [](double value) {
        return with([value](SettingsRecord &r) { r.playback_rate = value; });
    };
    QTest::newRow("rate 2") << QByteArray(R"({"playback_rate": 2})") << rate(2.0);
    QTest::newRow("rate 0.1") << QByteArray(R"({"playback_rate": 0.1})") << rate(0.1);
    QTest::newRow("rate 0.05") << QByteArray(R"({"playback_rate": 0.05})") << defaults;
    QTest::newRow("rate 2.001") << QByteArray(R"({"playback_rate": 2.001})") << defaults;
    QTest::newRow("rate -Infinity") << QByteArray(R"({"playback_rate": -Infinity})") << defaults;
    QTest::newRow("rate false") << QByteArray(R"({"playback_rate": false})") << defaults;

    // ghost_entries_seconds: all or nothing, then sorted without duplicates.
    const auto entries = [](QList<double> values) {
        return with([values](SettingsRecord &r) { r.ghost_entries_seconds = values; });
    };
    QTest::newRow("entries empty") << QByteArray(R"({"ghost_entries_seconds": []})") << defaults;
    QTest::newRow("entries with 0")
        << QByteArray(R"({"ghost_entries_seconds": [5, 0]})") << defaults;
    QTest::newRow("entries with string")
        << QByteArray(R"({"ghost_entries_seconds": [5, "20"]})") << defaults;
    QTest::newRow("entries with true")
        << QByteArray(R"({"ghost_entries_seconds": [5, true]})") << defaults;
    QTest::newRow("entries with NaN")
        << QByteArray(R"({"ghost_entries_seconds": [5, NaN]})") << defaults;
    QTest::newRow("entries beyond 3600")
        << QByteArray(R"({"ghost_entries_seconds": [5, 3600.5]})") << defaults;
    QTest::newRow("entries not an array")
        << QByteArray(R"({"ghost_entries_seconds": 10})") << defaults;
    QTest::newRow("entries [50, 10, 50]")
        << QByteArray(R"({"ghost_entries_seconds": [50, 10, 50]})") << entries({10.0, 50.0});
    QTest::newRow("entries [30, 10, 10.0]")
        << QByteArray(R"({"ghost_entries_seconds": [30, 10, 10.0]})") << entries({10.0, 30.0});
    QTest::newRow("entries at the bounds")
        << QByteArray(R"({"ghost_entries_seconds": [3600, 5e-324]})") << entries({5e-324, 3600.0});

    // show_title: at least one non-blank character, cut to 120 code points.
    const auto title = [](const QString &value) {
        return with([value](SettingsRecord &r) { r.show_title = value; });
    };
    QTest::newRow("title three spaces") << QByteArray(R"({"show_title": "   "})") << defaults;
    QTest::newRow("title empty") << QByteArray(R"({"show_title": ""})") << defaults;
    QTest::newRow("title Unicode blanks")
        << QByteArray(R"({"show_title": "\t\u00a0\u2003\u3000\u2028\u001c\u001f\u0085"})")
        << defaults;
    QTest::newRow("title zero-width space is no blank")
        << QByteArray(R"({"show_title": "\u200b"})") << title(QString(QChar(0x200b)));
    QTest::newRow("title leading spaces kept")
        << QByteArray(R"({"show_title": "  Vis "})") << title("  Vis ");
    QTest::newRow("title 200 characters")
        << QByteArray("{\"show_title\": \"" + QByteArray(200, 't') + "\"}") << title(title120);
    QTest::newRow("title pairs count once")
        << QByteArray("{\"show_title\": \"" + QByteArray("\xf0\x9f\x95\xb7").repeated(130) + "\"}")
        << title(QString::fromUtf8(QByteArray("\xf0\x9f\x95\xb7").repeated(120)));
    QTest::newRow("title pair not split")
        << QByteArray("{\"show_title\": \"" + QByteArray(119, 't') + "\xf0\x9f\x95\xb7xyz\"}")
        << title(QString(119, QLatin1Char('t')) + QString::fromUtf8("\xf0\x9f\x95\xb7"));
    QTest::newRow("title visible only past the cut")
        << QByteArray("{\"show_title\": \"" + QByteArray(120, ' ') + "Vis\"}") << defaults;
    QTest::newRow("title visible at the last kept character")
        << QByteArray("{\"show_title\": \"" + QByteArray(119, ' ') + "Vis\"}")
        << title(QString(119, QLatin1Char(' ')) + QLatin1Char('V'));
    QTest::newRow("title pair after the cut")
        << QByteArray("{\"show_title\": \"" + QByteArray(120, 't') + "\xf0\x9f\x95\xb7\"}")
        << title(title120);
    QTest::newRow("title lone surrogates count once")
        << QByteArray("{\"show_title\": \"" + QByteArray("\\udc00").repeated(121) + "\"}")
        << title(QString(120, QChar(0xdc00)));
    QTest::newRow("title number") << QByteArray(R"({"show_title": 5})") << defaults;

    // Paths and mode.
    QTest::newRow("video URL") << QByteArray(R"({"video_file": "file:///x.mp4"})") << defaults;
    QTest::newRow("video empty") << QByteArray(R"({"video_file": ""})") << defaults;
    QTest::newRow("video absolute")
        << QByteArray(R"({"video_file": "C:\\show\\v.mp4"})")
        << with([](SettingsRecord &r) { r.video_file = "C:\\show\\v.mp4"; });
    QTest::newRow("ghost file URL")
        << QByteArray(R"({"ghost_file": "http://x/g.mp4"})") << defaults;
    QTest::newRow("mode Precomposed") << QByteArray(R"({"mode": "Precomposed"})") << defaults;
    QTest::newRow("mode precomposed") << QByteArray(R"({"mode": "precomposed"})")
                                      << with([](SettingsRecord &r) { r.mode = "precomposed"; });

    // The playlist: elements without a usable file are skipped; ids count kept elements.
    QTest::newRow("playlist of four")
        << QByteArray(R"({"playlist": [{"file": "a.mp4"}, 5, {"file": ""},
              {"file": "b.mp4", "id": 7, "title": "B"}]})")
        << with([](SettingsRecord &r) {
               r.playlist = {{"0", "Halloween", "a.mp4"}, {"7", "B", "b.mp4"}};
           });
    QTest::newRow("playlist ids count kept elements")
        << QByteArray(R"({"playlist": [{"file": "x://a"}, {"id": "s", "file": "a"},
              {"file": "b"}, {"file": 3}, {"title": "C", "file": "c"}]})")
        << with([](SettingsRecord &r) {
               r.playlist = {{"s", "Halloween", "a"}, {"1", "Halloween", "b"}, {"2", "C", "c"}};
           });
    QTest::newRow("playlist texts of other values")
        << QByteArray(R"({"playlist": [{"file": "a", "id": 2.0, "title": true},
              {"file": "b", "id": 1e16, "title": null}, {"file": "c", "id": [1, 2.5],
              "title": {"a": 1, "b": "\u00f8"}}, {"file": "d", "id": 123456789012345678901,
              "title": false}, {"file": "e", "id": -4, "title": 0.1}]})")
        << with([](SettingsRecord &r) {
               r.playlist = {{"2.0", "true", "a"},
                             {"1e+16", "null", "b"},
                             {"[1,2.5]", R"({"a":1,"b":"\u00f8"})", "c"},
                             {"123456789012345678901", "false", "d"},
                             {"-4", "0.1", "e"}};
           });
    QTest::newRow("playlist not an array")
        << QByteArray(R"({"playlist": {"file": "a"}})") << defaults;
}

void TestSettings::key_rules()
{
    QFETCH(QByteArray, content);
    QFETCH(SettingsRecord, expected);
    const QString path = _dir->filePath("settings.json");
    QVERIFY(write_file(path, content));
    const SettingsRecord record = settings_from(path);
    QCOMPARE(write_json(settings_json(record)), write_json(settings_json(expected)));
    QVERIFY(record == expected);
    QCOMPARE(record.ghost_gap_seconds.type(), expected.ghost_gap_seconds.type());
    QCOMPARE(read_file(path), content); // reading never writes
}

void TestSettings::hostile_input_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<SettingsRecord>("expected");
    const SettingsRecord defaults;
    const SettingsRecord screen2 = with([](SettingsRecord &r) { r.screen_index = 2; });
    const qsizetype size = 50 * 1024 * 1024;

    QTest::newRow("50 MB title") << QByteArray("{\"screen_index\": 2, \"show_title\": \"" +
                                               QByteArray(size, 'x') + "\"}")
                                 << with([](SettingsRecord &r) {
                                        r.screen_index = 2;
                                        r.show_title = QString(120, QLatin1Char('x'));
                                    });
    const QByteArray long_real = "1." + QByteArray(1000, '0') + "1,";
    QTest::newRow("50 MB of long reals")
        << QByteArray("{\"junk\": [" + long_real.repeated(size / long_real.size()) +
                      "0], \"screen_index\": 2}")
        << screen2;
    QTest::newRow("50 MB of spaces")
        << QByteArray(QByteArray(size, ' ') + "{\"screen_index\": 2}" + QByteArray(size, '\n'))
        << screen2;
    QTest::newRow("50 MB of NUL bytes") << QByteArray(size, '\0') << defaults;
    QTest::newRow("a million brackets") << QByteArray(1000000, '[') << defaults;
    QByteArray keys = "{";
    keys.reserve(40 * 1000 * 1000);
    for (int i = 0; i < 2000000; ++i)
        keys += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
    QTest::newRow("two million keys") << keys + "\"k7\":0,\"screen_index\":2}" << screen2;
}

// Hostile content comes back as a valid record (no crash, no hang), with the keys it does hold.
void TestSettings::hostile_input()
{
    QFETCH(QByteArray, content);
    QFETCH(SettingsRecord, expected);
    QVERIFY(settings_from_bytes(content) == expected);
}

void TestSettings::special_files_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("read"); // the file's screen_index 2 is read; else all defaults
    QTest::newRow("FIFO") << "fifo" << false;
    QTest::newRow("link to a FIFO") << "fifo link" << false;
    QTest::newRow("link to /dev/zero") << "zero" << false;
    QTest::newRow("one byte past the size limit") << "big" << false;
    QTest::newRow("at the size limit") << "limit" << true;
    QTest::newRow("link to a regular file") << "link" << true;
}

// Only a regular file of sane size is read; the launcher's pinned write then puts a regular
// file in the entry's place and never writes through it.
void TestSettings::special_files()
{
    QFETCH(QString, kind);
    QFETCH(bool, read);
    const QString path = _dir->filePath("settings.json");
    const QString other = _dir->filePath("elsewhere");
    const QByteArray json = R"({"screen_index": 2})";
    QString fifo;
    if (kind.startsWith(QLatin1String("fifo"))) {
#ifdef Q_OS_UNIX
        fifo = kind == QLatin1String("fifo") ? path : other;
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        if (fifo == other) QVERIFY(QFile::link(other, path));
#else
        QSKIP("no FIFOs here");
#endif
    } else if (kind == QLatin1String("zero")) {
        if (!QFileInfo::exists(QStringLiteral("/dev/zero"))) QSKIP("no /dev/zero here");
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == QLatin1String("link")) {
        QVERIFY(write_file(other, json));
#ifdef Q_OS_WIN
        if (!testsupport::make_symlink(other, path)) QSKIP("this system makes no symbolic links");
#else
        QVERIFY(testsupport::make_symlink(other, path));
#endif
    } else {
        const qsizetype size = kSizeLimit + (kind == QLatin1String("big") ? 1 : 0);
        QVERIFY(write_file(path, json + QByteArray(size - json.size(), ' ')));
    }

    SettingsRecord record;
    QVERIFY2(within_time([&] { record = settings_from(path); }, fifo),
             "the reader blocked or threw");
    SettingsRecord expected;
    if (read) expected.screen_index = 2;
    QVERIFY(record == expected);

    QString error;
    bool written = false;
    QVERIFY2(within_time([&] { written = write_pinned_settings(path, &error); }, fifo),
             "the pinned write blocked or threw");
    QVERIFY2(written, qPrintable(error));
    QVERIFY(QFileInfo(path).isFile());
    QVERIFY(!QFileInfo(path).isSymLink());
    QVERIFY(settings_from(path) == pinned_settings(expected));
    if (kind == QLatin1String("link")) QCOMPARE(read_file(other), json); // the target is kept
    if (!fifo.isEmpty() && fifo != path) {
#ifdef Q_OS_UNIX
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &info), 0);
        QVERIFY(S_ISFIFO(info.st_mode));
#endif
    }
}

void TestSettings::deep_nesting_data()
{
    QTest::addColumn<QByteArray>("open");
    QTest::addColumn<QByteArray>("inner");
    QTest::addColumn<QByteArray>("close");
    QTest::addColumn<int>("depth"); // of the deepest container, the top-level object included
    QTest::addColumn<bool>("valid");
    const QByteArray array = "[", array_end = "]", object = R"({"a": )", object_end = "}";
    QTest::newRow("600 arrays under a key") << array << QByteArray() << array_end << 601 << true;
    QTest::newRow("arrays at the limit") << array << QByteArray() << array_end << 50000 << true;
    QTest::newRow("arrays past the limit") << array << QByteArray() << array_end << 50001 << false;
    QTest::newRow("objects at the limit")
        << object << QByteArray("0") << object_end << 50000 << true;
    QTest::newRow("objects past the limit")
        << object << QByteArray("0") << object_end << 50001 << false;
}

// Valid JSON nested deeper than any hand-written file still counts; only nesting past the
// reader's limit is invalid.
void TestSettings::deep_nesting()
{
    QFETCH(QByteArray, open);
    QFETCH(QByteArray, inner);
    QFETCH(QByteArray, close);
    QFETCH(int, depth);
    QFETCH(bool, valid);
    const QByteArray content = R"({"mode": "precomposed", "x": )" + open.repeated(depth - 1) +
                               inner + close.repeated(depth - 1) + "}";
    QCOMPARE(settings_from_bytes(content).mode,
             valid ? QStringLiteral("precomposed") : QStringLiteral("playlist"));
}

void TestSettings::pinned_first_run()
{
    const QString path = _dir->filePath("settings.json");
    QString error;
    QVERIFY(write_pinned_settings(path, &error));
    QCOMPARE(error, QString());
    QCOMPARE(read_file(path), lines(kPinnedFirstRun));
    QCOMPARE(QDir(_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"settings.json"});
    QVERIFY(settings_from(path) == pinned_settings(SettingsRecord()));
}

void TestSettings::pinned_keeps_screen_and_ghost_file()
{
    const QString path = _dir->filePath("settings.json");
    QVERIFY(write_file(path, R"({"mode": "playlist", "playback_rate": 2, "screen_index": 1,
        "ghost_file": "g.mp4", "extra": {"x": 1}, "playlist": [{"file": "a.mp4"}],
        "ghost_gap_seconds": 20.5, "ghost_entries_seconds": [5], "show_title": "Old"})"));
    QVERIFY(write_pinned_settings(path));
    QByteArray expected = lines(kPinnedFirstRun);
    expected.replace("\"screen_index\": null", "\"screen_index\": 1");
    expected.replace(DEFAULT_GHOST_FILE.toUtf8(), "g.mp4");
    QCOMPARE(read_file(path), expected);

    const SettingsRecord read = settings_from(path);
    QCOMPARE(read.mode, QStringLiteral("precomposed"));
    QCOMPARE(read.playback_rate, 1.0);
    QCOMPARE(read.screen_index, std::optional<qint64>(1));
    QCOMPARE(read.ghost_file, QStringLiteral("g.mp4"));
    QVERIFY(read.playlist.isEmpty());
    // Pinning again changes nothing.
    QVERIFY(write_pinned_settings(path));
    QCOMPARE(read_file(path), expected);
}

void TestSettings::save_form()
{
    SettingsRecord record;
    record.screen_index = 2;
    record.playlist = {{"1", QString::fromUtf8("Edderkopp \"ø\""), "a.mp4"}};
    record.ghost_entries_seconds = {10.0, 30.5};
    record.playback_rate = 2.0;
    const QString path = _dir->filePath("settings.json");
    QVERIFY(write_file(path, "old"));
    QVERIFY(save_settings_file(path, record));
    const QByteArray expected = lines("{\n"
                                      "  \"video_file\": \"" +
                                      DEFAULT_VIDEO.toUtf8() +
                                      "\",\n"
                                      "  \"screen_index\": 2,\n"
                                      "  \"playlist\": [\n"
                                      "    {\n"
                                      "      \"id\": \"1\",\n"
                                      "      \"title\": \"Edderkopp \\\"\\u00f8\\\"\",\n"
                                      "      \"file\": \"a.mp4\"\n"
                                      "    }\n"
                                      "  ],\n"
                                      "  \"mode\": \"playlist\",\n"
                                      "  \"ghost_file\": \"" +
                                      DEFAULT_GHOST_FILE.toUtf8() +
                                      "\",\n"
                                      "  \"ghost_gap_seconds\": 10,\n"
                                      "  \"playback_rate\": 2.0,\n"
                                      "  \"ghost_entries_seconds\": [\n"
                                      "    10.0,\n"
                                      "    30.5\n"
                                      "  ],\n"
                                      "  \"show_title\": \"Edderkopper og sp\\u00f8kelser\"\n"
                                      "}\n");
    QCOMPARE(read_file(path), expected);
    QCOMPARE(QDir(_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"settings.json"});
    QVERIFY(settings_from(path) == record);
}

void TestSettings::round_trip_data()
{
    QTest::addColumn<SettingsRecord>("record");
    QTest::newRow("defaults") << SettingsRecord();
    QTest::newRow("every key changed") << with([](SettingsRecord &r) {
        r.video_file = QString::fromUtf8("/media/spøk/v\"1\".mp4");
        r.screen_index = 0;
        r.playlist = {{"[1,2]", "null", "a\\b.mp4"}, {QString(QChar(0xd800)), "\t", "b"}};
        r.mode = "continuous_overlay";
        r.ghost_file = "g";
        r.ghost_gap_seconds = JsonValue(3599.999);
        r.playback_rate = 0.1;
        r.ghost_entries_seconds = {1e-300, 0.1, 3600.0};
        r.show_title = QString::fromUtf8("  🕷 ") + QChar(0xdc00);
    });
    QTest::newRow("pinned") << pinned_settings(with([](SettingsRecord &r) {
        r.screen_index = 4;
        r.ghost_file = "x.mp4";
    }));
}

// The window's save and the launcher's write both read back to the record they wrote.
void TestSettings::round_trip()
{
    QFETCH(SettingsRecord, record);
    QVERIFY(settings_from_bytes(write_json(settings_json(record))) == record);
    QVERIFY(settings_from_bytes(pinned_settings_text(record)) == pinned_settings(record));
    const QString path = _dir->filePath("settings.json");
    QVERIFY(save_settings_file(path, record));
    QVERIFY(settings_from(path) == record);
}

void TestSettings::save_failures_data()
{
    QTest::addColumn<QString>("blocker"); // made a regular file
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("after"); // what the test folder holds afterwards
    QTest::newRow("parent is a file") << "folder"
                                      << "folder/settings.json" << QStringList{"folder"};
    QTest::newRow("missing folder") << ""
                                    << "missing/settings.json" << QStringList();
    QTest::newRow("a folder in the file's place")
        << "settings.json/keep.txt"
        << "settings.json" << QStringList{"settings.json", "settings.json/keep.txt"};
}

// Both writers fail cleanly: false, the path and the temporary file named in the launcher's
// message, what was there left as it was, and no temporary file left behind.
void TestSettings::save_failures()
{
    QFETCH(QString, blocker);
    QFETCH(QString, target);
    QFETCH(QStringList, after);
    if (!blocker.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(_dir->filePath(blocker)).absolutePath()));
        QVERIFY(write_file(_dir->filePath(blocker), "not a folder"));
    }
    const QString path = _dir->filePath(target);

    QVERIFY(!save_settings_file(path, SettingsRecord()));
    QString error;
    QVERIFY(!write_pinned_settings(path, &error));
    QVERIFY2(
        error.startsWith("cannot write settings file " + QDir::toNativeSeparators(path) + ": "),
        qPrintable(error));
    QVERIFY2(
        QRegularExpression(QStringLiteral("settings\\.[a-z0-9]{6}\\.tmp")).match(error).hasMatch(),
        qPrintable(error));
    QStringList left;
    QDirIterator it(_dir->path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        left.append(QDir(_dir->path()).relativeFilePath(it.next()));
    left.sort();
    QCOMPARE(left, after);
    for (const QString &file : after)
        if (QFileInfo(_dir->filePath(file)).isFile())
            QCOMPARE(read_file(_dir->filePath(file)), QByteArray("not a folder"));
}

// A write that stops short (a full disk, here a file size limit) never replaces the old file.
void TestSettings::short_write_keeps_old_file()
{
#ifdef Q_OS_LINUX
    const QString path = _dir->filePath("settings.json");
    QVERIFY(write_file(path, "old content"));
    SettingsRecord big;
    for (int i = 0; i < 2000; ++i)
        big.playlist.append({QString::number(i), "Scene", "scene.mp4"});

    rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    QString error;
    const bool written = write_file_replacing(path, write_json(settings_json(big)), &error);
    const bool saved_big = save_settings_file(path, big);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    QVERIFY(!written);
    QVERIFY(!saved_big);
    QVERIFY2(QRegularExpression("^cannot write " +
                                QRegularExpression::escape(_dir->filePath("settings.")) +
                                "[a-z0-9]{6}\\.tmp: ")
                 .match(error)
                 .hasMatch(),
             qPrintable(error));
    QCOMPARE(read_file(path), QByteArray("old content"));
    QCOMPARE(QDir(_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"settings.json"});
#else
    QSKIP("needs a file size limit");
#endif
}

void TestSettings::concurrent_writers_data()
{
    QTest::addColumn<bool>("with_save"); // the second writer is the window's save
    QTest::newRow("two starts") << false;
    QTest::newRow("a start and the window's save") << true;
}

// Writers in the same folder at the same moment (two starts, or a start and a running show's
// F6) all succeed, and the file is always one writer's whole text.
void TestSettings::concurrent_writers()
{
    QFETCH(bool, with_save);
    const QString path = _dir->filePath("settings.json");
    SettingsRecord moved = pinned_settings(SettingsRecord());
    moved.screen_index = 1;
    const int rounds = 300;
    std::atomic<int> failures{0};
    std::mutex guard;
    QString first_error;
    const auto pinned_writer = [&] {
        for (int i = 0; i < rounds; ++i) {
            QString error;
            if (!write_pinned_settings(path, &error)) {
                ++failures;
                const std::lock_guard<std::mutex> lock(guard);
                if (first_error.isEmpty()) first_error = error;
            }
        }
    };
    const auto saving_writer = [&] {
        for (int i = 0; i < rounds; ++i)
            if (!save_settings_file(path, moved)) ++failures;
    };
    std::thread first(pinned_writer);
    std::thread second(with_save ? std::function<void()>(saving_writer)
                                 : std::function<void()>(pinned_writer));
    first.join();
    second.join();

    QVERIFY2(failures == 0,
             qPrintable(QString::number(failures) + " failed, first: " + first_error));
    const QByteArray text = read_file(path);
    QVERIFY2(parse_json(text), text.constData());
    const SettingsRecord last = settings_from(path);
    QVERIFY(last == pinned_settings(SettingsRecord()) || last == moved);
    QCOMPARE(QDir(_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"settings.json"});
}

void TestSettings::with_suffix_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("extension") << "/a/settings.json"
                               << "/a/settings.tmp";
    QTest::newRow("last extension only") << "x.tar.gz"
                                         << "x.tar.tmp";
    QTest::newRow("no extension") << "/a/settings"
                                  << "/a/settings.tmp";
    QTest::newRow("dot in a folder name") << "/a.b/settings"
                                          << "/a.b/settings.tmp";
    QTest::newRow("hidden file") << "/a/.settings"
                                 << "/a/.settings.tmp";
    QTest::newRow("hidden file with extension") << ".settings.json"
                                                << ".settings.tmp";
}

void TestSettings::with_suffix()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(::with_suffix(path, QStringLiteral(".tmp")), expected);
}

void TestSettings::executable_path_is_canonical()
{
#ifdef Q_OS_LINUX
    const QString path = executable_path();
    QVERIFY(QFileInfo(path).isAbsolute());
    QCOMPARE(path, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    QCOMPARE(QFileInfo(path).canonicalFilePath(), path);
#else
    QSKIP("checked on Linux");
#endif
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
