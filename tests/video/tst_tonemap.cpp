// HDR's tone mapping apart from the window (tests/views/tst_window_colours holds the picture
// against FFmpeg's): the signal and peak a frame's metadata gives (libavfilter's rule: MaxCLL,
// else the mastering display, else the transfer's own), read from what Qt 6.4's frames carry or
// from FFmpeg's facts, and the SSE2 rows giving the same bytes as the plain path for any run of
// pixels.
#include "video/tonemap.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <QRandomGenerator>
#include <QTest>

#include <vector>

Q_DECLARE_METATYPE(HdrSignal::Transfer)

class TestToneMap : public QObject
{
    Q_OBJECT

private slots:
    void frame_format_gives_the_signal_data();
    void frame_format_gives_the_signal();
    void frame_facts_give_the_signal_data();
    void frame_facts_give_the_signal();
    void rows_match_pixel_by_pixel_data();
    void rows_match_pixel_by_pixel();
};

void TestToneMap::frame_format_gives_the_signal_data()
{
    QTest::addColumn<int>("transfer");        // QVideoFrameFormat::ColorTransfer
    QTest::addColumn<float>("max_luminance"); // as the backend sets it; 0: not set
    QTest::addColumn<HdrSignal::Transfer>("expected");
    QTest::addColumn<double>("peak");
    using F = QVideoFrameFormat;
    using T = HdrSignal::Transfer;
    // Qt 6.4's backend passes 10000 times the mastering display's max luminance.
    QTest::newRow("PQ, mastering display 1000 cd/m2")
        << int(F::ColorTransfer_ST2084) << 1e7f << T::Pq << 10.0;
    QTest::newRow("PQ, none") << int(F::ColorTransfer_ST2084) << 0.0f << T::Pq << 100.0;
    QTest::newRow("HLG, none") << int(F::ColorTransfer_STD_B67) << 0.0f << T::Hlg << 10.0;
    QTest::newRow("HLG, mastering display 1000 cd/m2")
        << int(F::ColorTransfer_STD_B67) << 1e7f << T::Hlg << 10.0;
    QTest::newRow("BT.709 is SDR") << int(F::ColorTransfer_BT709) << 1e7f << T::None << 0.0;
    QTest::newRow("untagged is SDR") << int(F::ColorTransfer_Unknown) << 0.0f << T::None << 0.0;
}

void TestToneMap::frame_format_gives_the_signal()
{
    QFETCH(int, transfer);
    QFETCH(float, max_luminance);
    QFETCH(HdrSignal::Transfer, expected);
    QFETCH(double, peak);
    QVideoFrameFormat format(QSize(64, 32), QVideoFrameFormat::Format_YUV420P10);
    format.setColorTransfer(QVideoFrameFormat::ColorTransfer(transfer));
    if (max_luminance > 0) format.setMaxLuminance(max_luminance);
    const HdrSignal signal = hdr_signal(format);
    QCOMPARE(signal.transfer, expected);
    QCOMPARE(signal.peak, peak);
}

void TestToneMap::frame_facts_give_the_signal_data()
{
    QTest::addColumn<int>("transfer"); // AVColorTransferCharacteristic
    QTest::addColumn<double>("max_cll");
    QTest::addColumn<double>("mastering_max");
    QTest::addColumn<HdrSignal::Transfer>("expected");
    QTest::addColumn<double>("peak");
    using T = HdrSignal::Transfer;
    QTest::newRow("PQ, MaxCLL below the mastering display")
        << int(AVCOL_TRC_SMPTE2084) << 600.0 << 1000.0 << T::Pq << 6.0;
    QTest::newRow("PQ, mastering display")
        << int(AVCOL_TRC_SMPTE2084) << 0.0 << 4000.0 << T::Pq << 40.0;
    QTest::newRow("PQ, none: 10000 cd/m2")
        << int(AVCOL_TRC_SMPTE2084) << 0.0 << 0.0 << T::Pq << 100.0;
    QTest::newRow("HLG, mastering display")
        << int(AVCOL_TRC_ARIB_STD_B67) << 0.0 << 2000.0 << T::Hlg << 20.0;
    QTest::newRow("HLG, none: 1000 cd/m2")
        << int(AVCOL_TRC_ARIB_STD_B67) << 0.0 << 0.0 << T::Hlg << 10.0;
    QTest::newRow("BT.2020's own SDR curve")
        << int(AVCOL_TRC_BT2020_10) << 1000.0 << 1000.0 << T::None << 0.0;
    QTest::newRow("untagged") << int(AVCOL_TRC_UNSPECIFIED) << 0.0 << 0.0 << T::None << 0.0;
}

void TestToneMap::frame_facts_give_the_signal()
{
    QFETCH(int, transfer);
    QFETCH(double, max_cll);
    QFETCH(double, mastering_max);
    QFETCH(HdrSignal::Transfer, expected);
    QFETCH(double, peak);
    const HdrSignal signal = hdr_signal(transfer, max_cll, mastering_max);
    QCOMPARE(signal.transfer, expected);
    QCOMPARE(signal.peak, peak);
}

void TestToneMap::rows_match_pixel_by_pixel_data()
{
    QTest::addColumn<HdrSignal::Transfer>("transfer");
    QTest::addColumn<double>("peak");
    QTest::addColumn<int>("colorspace");
    QTest::addColumn<bool>("full_range");
    using T = HdrSignal::Transfer;
    QTest::newRow("HLG, BT.2020, limited") << T::Hlg << 10.0 << SWS_CS_BT2020 << false;
    QTest::newRow("HLG, BT.2020, full") << T::Hlg << 10.0 << SWS_CS_BT2020 << true;
    QTest::newRow("PQ, BT.2020, limited") << T::Pq << 10.0 << SWS_CS_BT2020 << false;
    QTest::newRow("PQ 10000 cd/m2, BT.709, full") << T::Pq << 100.0 << SWS_CS_ITU709 << true;
}

void TestToneMap::rows_match_pixel_by_pixel()
{
    QFETCH(HdrSignal::Transfer, transfer);
    QFETCH(double, peak);
    QFETCH(int, colorspace);
    QFETCH(bool, full_range);
    ToneMap tone;
    tone.prepare({transfer, peak}, colorspace, full_range);
    // 14-bit components over their whole span, and the corners: black, white, the extremes of
    // chroma (out of every gamut), a run not a multiple of the SSE2 rows' eight.
    const int count = 8 * 40 + 5;
    std::vector<qint16> ys(count), us(count), vs(count);
    QRandomGenerator random(35);
    for (int x = 0; x < count; ++x) {
        ys[size_t(x)] = qint16(random.bounded(16384));
        us[size_t(x)] = qint16(random.bounded(16384));
        vs[size_t(x)] = qint16(random.bounded(16384));
    }
    const qint16 corners[][3] = {{0, 8192, 8192},      {16383, 8192, 8192},   {16383, 0, 16383},
                                 {0, 16383, 0},        {16383, 16383, 16383}, {0, 0, 0},
                                 {940 << 4, 0, 16383}, {64 << 4, 16383, 0}};
    for (size_t i = 0; i < std::size(corners); ++i) {
        ys[i + 3] = corners[i][0];
        us[i + 3] = corners[i][1];
        vs[i + 3] = corners[i][2];
    }
    std::vector<uchar> row(size_t(count) * 4), alone(size_t(count) * 4);
    tone.row(ys.data(), us.data(), vs.data(), count, row.data());
    for (int x = 0; x < count; ++x)
        tone.row(ys.data() + x, us.data() + x, vs.data() + x, 1, alone.data() + 4 * x);
    int white = 0, black = 0;
    for (int x = 0; x < count; ++x) {
        const uchar *a = row.data() + 4 * x, *b = alone.data() + 4 * x;
        QVERIFY2(
            std::equal(a, a + 4, b),
            qPrintable(QStringLiteral("pixel %1 (Y %2, U %3, V %4): %5 %6 %7 against %8 %9 %10")
                           .arg(x)
                           .arg(ys[size_t(x)])
                           .arg(us[size_t(x)])
                           .arg(vs[size_t(x)])
                           .arg(a[2])
                           .arg(a[1])
                           .arg(a[0])
                           .arg(b[2])
                           .arg(b[1])
                           .arg(b[0])));
        QCOMPARE(a[3], uchar(0xff));
        white += a[0] == 255 && a[1] == 255 && a[2] == 255;
        black += a[0] == 0 && a[1] == 0 && a[2] == 0;
    }
    // The rows cover the whole output, not one value.
    QVERIFY(white > 0);
    QVERIFY(black > 0);
}

QTEST_MAIN(TestToneMap)
#include "tst_tonemap.moc"
