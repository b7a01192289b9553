// The error log: local ISO 8601 time stamps, and a log that can't be written.
#include "settings/root.h"
#include "settings/runtimelog.h"
#include "views/spiderplayer.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <ctime>

class TestRuntimeLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void iso_timestamp_is_local_time_data();
    void iso_timestamp_is_local_time();
    void appends_one_line_per_call();
    void unwritable_log_is_ignored_data();
    void unwritable_log_is_ignored();
};

void TestRuntimeLog::initTestCase()
{
    // One hour east of UTC, no daylight saving time: local time differs from UTC.
    qputenv("TZ", "CET-1");
    tzset();
}

void TestRuntimeLog::iso_timestamp_is_local_time_data()
{
    QTest::addColumn<qint64>("seconds"); // since the epoch, UTC
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<QString>("text");

    QTest::newRow("whole second") << qint64(1700000000) << qint64(0)
                                  << QStringLiteral("2023-11-14T23:13:20");
    QTest::newRow("microseconds") << qint64(1700000000) << qint64(123456)
                                  << QStringLiteral("2023-11-14T23:13:20.123456");
    QTest::newRow("one microsecond")
        << qint64(1700000000) << qint64(1) << QStringLiteral("2023-11-14T23:13:20.000001");
    QTest::newRow("trailing zeros kept")
        << qint64(1700000000) << qint64(500000) << QStringLiteral("2023-11-14T23:13:20.500000");
    QTest::newRow("last microsecond before local midnight")
        << qint64(1699916399) << qint64(999999) << QStringLiteral("2023-11-13T23:59:59.999999");
    QTest::newRow("leap day") << qint64(1709164800) << qint64(0)
                              << QStringLiteral("2024-02-29T01:00:00");
}

void TestRuntimeLog::iso_timestamp_is_local_time()
{
    QFETCH(qint64, seconds);
    QFETCH(qint64, micros);
    QFETCH(QString, text);

    const std::chrono::system_clock::time_point when(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(seconds) + std::chrono::microseconds(micros)));
    QCOMPARE(iso_timestamp(when), text);
}

void TestRuntimeLog::appends_one_line_per_call()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    ROOT = root.path();
    QFile old(root.filePath(QStringLiteral("runtime.log")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier line\n");
    old.close();

    append_runtime_log(QString::fromUtf8("Fant ikke videofilen: Spøkelse"));
    append_runtime_log(QStringLiteral("second"));
    QFile log(root.filePath(QStringLiteral("runtime.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    QCOMPARE(lines.size(), 4); // three lines and the empty rest after the last line ending
    QCOMPARE(lines.at(0), QByteArray("earlier line"));
    QVERIFY(lines.at(1).endsWith(" Fant ikke videofilen: Sp\xc3\xb8kelse"));
    QVERIFY(lines.at(2).endsWith(" second"));
    QVERIFY(lines.at(3).isEmpty());
}

void TestRuntimeLog::unwritable_log_is_ignored_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("installation folder below a regular file") << "file";
    QTest::newRow("runtime.log is a folder") << "folder";
}

void TestRuntimeLog::unwritable_log_is_ignored()
{
    QFETCH(QString, obstacle);

    QTemporaryDir base;
    QVERIFY(base.isValid());
    if (obstacle == QLatin1String("file")) {
        QFile file(base.filePath(QStringLiteral("plain")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        ROOT = base.filePath(QStringLiteral("plain/install"));
    } else {
        ROOT = base.path();
        QVERIFY(QDir().mkpath(base.filePath(QStringLiteral("runtime.log"))));
    }
    const QString settings = base.filePath(QStringLiteral("settings.json"));
    QFile file(settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"mode\": \"precomposed\", \"video_file\": \"absent.mp4\"}");
    file.close();

    // The scene file is missing: the window enters its error state and tries to log it.
    SpiderPlayer window(settings);
    QCOMPARE(window.phase, QStringLiteral("ERROR"));
    QCOMPARE(window.error_text,
             QString::fromUtf8("Fant ikke videofilen: Edderkopper og spøkelser"));
    QVERIFY(qobject_cast<QLabel *>(window.centralWidget()));
    window.media_error(QMediaPlayer::FormatError, QStringLiteral("again"));
    window.show_player();
    QCOMPARE(window.error_text, QStringLiteral("again"));
    if (obstacle == QLatin1String("folder"))
        QVERIFY(QFileInfo(base.filePath(QStringLiteral("runtime.log"))).isDir());
    else
        QVERIFY(QFileInfo(base.filePath(QStringLiteral("plain"))).isFile());
}

QTEST_MAIN(TestRuntimeLog)
#include "tst_window_log.moc"
