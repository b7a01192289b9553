// The live report's record, built in-process from a real show window: the frame statistics
// from given arrival and source times, and the surface's fields once an error message has
// replaced it.
#include "livereport.h"
#include "report_keys.h"
#include "settings/root.h"
#include "settings/settings.h"
#include "testsupport.h"
#include "views/spiderplayer.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace testsupport;
using namespace livereport_keys;

class TestLiveReportRecord : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void statistics_data();
    void statistics();
    void surface_replaced_by_error();

private:
    QTemporaryDir _root;
    QString _settings;
    std::unique_ptr<SpiderPlayer> _window;
};

void TestLiveReportRecord::initTestCase()
{
    QVERIFY(_root.isValid());
    ROOT = _root.path();
    QVERIFY(make_clip(_root.filePath(QStringLiteral("media/veggshow.mp4")), 10.0));
    _settings = _root.filePath(QStringLiteral("settings.json"));
    QString error;
    QVERIFY2(write_pinned_settings(_settings, &error), qPrintable(error));
}

void TestLiveReportRecord::init()
{
    _window = std::make_unique<SpiderPlayer>(_settings);
    QVERIFY(_window->error_text.isEmpty());
}

void TestLiveReportRecord::cleanup()
{
    _window.reset();
}

void TestLiveReportRecord::statistics_data()
{
    QTest::addColumn<QList<double>>("arrivals");
    QTest::addColumn<QList<qint64>>("sources");
    QTest::addColumn<bool>("has_statistics");
    QTest::addColumn<double>("fps");
    QTest::addColumn<double>("gap_ms");
    QTest::addColumn<QList<qint64>>("steps");

    QTest::newRow("two frames: no statistics")
        << QList<double>{5.0, 5.04} << QList<qint64>{0, 40000} << false << 0.0 << 0.0
        << QList<qint64>();
    QTest::newRow("regular 25 fps")
        << QList<double>{5.0, 5.04, 5.08, 5.12} << QList<qint64>{0, 40000, 80000, 120000} << true
        << 25.0 << 40.0 << QList<qint64>{40000};
    // All frames handled at one moment: no rate rather than a division by zero.
    QTest::newRow("equal arrival times")
        << QList<double>{7.5, 7.5, 7.5} << QList<qint64>{0, 40000, 80000} << true << 0.0 << 0.0
        << QList<qint64>{40000};
    // A jump forward, a stall, and the loop back to the start: distinct steps, ascending.
    QTest::newRow("jump, stall and loop")
        << QList<double>{1.0, 1.04, 1.08, 1.33, 1.37, 1.41}
        << QList<qint64>{1000000, 1040000, 10000000, 10040000, 0, 40000} << true << 5.0 / 0.41
        << 250.0 << QList<qint64>{-10040000, 40000, 8960000};
}

void TestLiveReportRecord::statistics()
{
    QFETCH(QList<double>, arrivals);
    QFETCH(QList<qint64>, sources);
    QFETCH(bool, has_statistics);
    QFETCH(double, fps);
    QFETCH(double, gap_ms);
    QFETCH(QList<qint64>, steps);

    LiveReport live(_window.get(), _root.filePath(QStringLiteral("live.json")), false);
    live.live_frame_count = int(arrivals.size());
    live.arrival_times = arrivals;
    live.source_times = sources;
    const JsonValue record = live.build_report();

    QCOMPARE(keys_of(record), has_statistics ? kRecordKeys + kStatisticsKeys : kRecordKeys);
    QCOMPARE(member(record, QStringLiteral("valid_frames")).to_integer(), arrivals.size());
    if (!has_statistics) return;
    QVERIFY(member(record, QStringLiteral("delivered_fps")).is_real());
    QVERIFY(qAbs(member(record, QStringLiteral("delivered_fps")).to_real() - fps) < 1e-6);
    QVERIFY(member(record, QStringLiteral("max_delivery_gap_ms")).is_real());
    QVERIFY(qAbs(member(record, QStringLiteral("max_delivery_gap_ms")).to_real() - gap_ms) < 1e-6);
    QCOMPARE(integers(member(record, QStringLiteral("source_frame_steps_us"))), steps);
    // Strict JSON: no NaN or Infinity in the written text.
    QJsonParseError error;
    QJsonDocument::fromJson(write_json(record), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
}

// Frames reach the surface and it paints; then an error replaces it with the message. The
// record keeps the surface's last paint count and calls it not visible, also after the toolkit
// has destroyed it.
void TestLiveReportRecord::surface_replaced_by_error()
{
    LiveReport live(_window.get(), _root.filePath(QStringLiteral("live.json")), false);
    _window->show();
    _window->player->play();
    QTRY_VERIFY_WITH_TIMEOUT(live.live_frame_count >= 3 && _window->video->paint_count >= 2, 30000);
    const JsonValue playing = live.build_report();
    QCOMPARE(member(playing, QStringLiteral("phase")).to_string(), QStringLiteral("PLAYING"));
    QVERIFY(member(playing, QStringLiteral("widget_visible")).to_bool());

    const int last_count = _window->video->paint_count;
    _window->media_error(QMediaPlayer::ResourceError, QStringLiteral("Testfeil"));
    for (const bool destroyed : {false, true}) {
        if (destroyed) QTRY_VERIFY_WITH_TIMEOUT(_window->video.isNull(), 10000);
        const JsonValue record = live.build_report();
        QCOMPARE(member(record, QStringLiteral("phase")).to_string(), QStringLiteral("ERROR"));
        QCOMPARE(member(record, QStringLiteral("error")).to_string(), QStringLiteral("Testfeil"));
        QVERIFY(member(record, QStringLiteral("visible")).to_bool());
        QVERIFY(member(record, QStringLiteral("widget_visible")).is_bool());
        QVERIFY(!member(record, QStringLiteral("widget_visible")).to_bool());
        QCOMPARE(member(record, QStringLiteral("paint_count")).to_integer(), last_count);
        QCOMPARE(keys_of(record), kRecordKeys + kStatisticsKeys);
    }
}

QTEST_MAIN(TestLiveReportRecord)
#include "tst_livereport_record.moc"
