// The show's heartbeat file: written every ten seconds while the launcher's show runs, in one
// step, with the show's state; the last error and its time once there is one.
#include "root.h"
#include "spiderplayer.h"
#include "statusfile.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;

namespace {

const QStringList kKeys{QStringLiteral("version"),     QStringLiteral("time"),
                        QStringLiteral("phase"),       QStringLiteral("scene"),
                        QStringLiteral("position_ms"), QStringLiteral("frames_last_10s"),
                        QStringLiteral("last_error"),  QStringLiteral("last_error_time"),
                        QStringLiteral("uptime_s"),    QStringLiteral("watchdog_recoveries")};

} // namespace

class TestStatusFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void a_running_show_writes_it_every_ten_seconds();
    void an_error_is_in_it_with_its_time();

private:
    QTemporaryDir _top;
};

void TestStatusFile::initTestCase()
{
    QVERIFY(_top.isValid());
}

void TestStatusFile::a_running_show_writes_it_every_ten_seconds()
{
    const QString root = _top.filePath(QStringLiteral("inst"));
    QVERIFY(make_installation(root, QDir(bin_folder()).filePath(QStringLiteral("media/veggshow.mp4"))));
    const QString state = _top.filePath(QStringLiteral("state"));
    const QString status = state + QStringLiteral("/Vorlune/status.json");
    QProcess show;
    show.setProcessEnvironment(offscreen_environment(state));
    show.start(QDir(root).filePath(QStringLiteral("Vorlune")), QStringList());
    QVERIFY(show.waitForStarted(10000));

    // Read it as often as a monitor might: every read finds a whole file or none.
    QList<JsonValue> seen;
    QString last_time;
    QElapsedTimer clock;
    clock.start();
    while (seen.size() < 2 && clock.elapsed() < 40000) {
        QTest::qWait(50);
        if (!QFileInfo::exists(status)) continue;
        const std::optional<JsonValue> json = read_json(status);
        QVERIFY2(json, read_file(status).constData());
        const QString time = member(*json, QStringLiteral("time")).to_string();
        if (time != last_time) {
            seen.append(*json);
            last_time = time;
        }
    }
    show.kill();
    show.waitForFinished(10000);
    QCOMPARE(seen.size(), 2);
    for (const JsonValue &json : seen) {
        QCOMPARE(keys_of(json), kKeys);
        QCOMPARE(member(json, QStringLiteral("version")).to_string(), QStringLiteral("1.2.0"));
        QCOMPARE(member(json, QStringLiteral("phase")).to_string(), QStringLiteral("PLAYING"));
        QCOMPARE(member(json, QStringLiteral("scene")).to_string(),
                 QStringLiteral("Godkjent original fra 30. oktober"));
        QVERIFY(member(json, QStringLiteral("last_error")).is_null());
        QVERIFY(member(json, QStringLiteral("last_error_time")).is_null());
        QCOMPARE(member(json, QStringLiteral("watchdog_recoveries")).to_integer(), 0);
        // Ten seconds of a 25 fps show, give or take a slow machine.
        const qint64 frames = member(json, QStringLiteral("frames_last_10s")).to_integer();
        QVERIFY2(frames > 100 && frames <= 260, qPrintable(QString::number(frames)));
    }
    const qint64 first = member(seen[0], QStringLiteral("uptime_s")).to_integer();
    const qint64 second = member(seen[1], QStringLiteral("uptime_s")).to_integer();
    QVERIFY2(first >= 9 && first <= 12, qPrintable(QString::number(first)));
    QVERIFY2(second - first >= 9 && second - first <= 11, qPrintable(QString::number(second)));
    QVERIFY(member(seen[1], QStringLiteral("position_ms")).to_integer() > 0);
}

void TestStatusFile::an_error_is_in_it_with_its_time()
{
    ROOT = _top.filePath(QStringLiteral("error-root"));
    QVERIFY(QDir().mkpath(ROOT));
    QFile settings(QDir(ROOT).filePath(QStringLiteral("settings.json")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"mode": "precomposed", "video_file": "missing.mp4", "show_title": "Borte"})");
    settings.close();
    SpiderPlayer window(settings.fileName());
    const QString path = _top.filePath(QStringLiteral("status.json"));
    {
        StatusFile status(&window, path);
        QVERIFY(status.write());
        const std::optional<JsonValue> json = read_json(path);
        QVERIFY(json);
        QCOMPARE(keys_of(*json), kKeys);
        QCOMPARE(member(*json, QStringLiteral("phase")).to_string(), QStringLiteral("ERROR"));
        QCOMPARE(member(*json, QStringLiteral("last_error")).to_string(),
                 QStringLiteral("Fant ikke videofilen: Borte"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"))
                    .match(member(*json, QStringLiteral("last_error_time")).to_string())
                    .hasMatch());
        QCOMPARE(member(*json, QStringLiteral("frames_last_10s")).to_integer(), 0);
        QFile::remove(path);
        // A later error replaces it, with its own time.
        window.media_error(QMediaPlayer::ResourceError, QStringLiteral("Noe annet"));
        QVERIFY(status.write());
        QCOMPARE(member(*read_json(path), QStringLiteral("last_error")).to_string(),
                 QStringLiteral("Noe annet"));
        QFile::remove(path);
    }
    // Its end (the launcher's, after the event loop) writes it once more.
    const std::optional<JsonValue> last = read_json(path);
    QVERIFY(last);
    QCOMPARE(member(*last, QStringLiteral("last_error")).to_string(), QStringLiteral("Noe annet"));
}

QTEST_MAIN(TestStatusFile)
#include "tst_status_file.moc"
