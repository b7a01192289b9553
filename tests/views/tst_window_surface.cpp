// The raster video surface: painting the latest frame scaled and centred on black, and the
// conversion of decoded frames to images.
#include "video/frameconverter.h"
#include "video/streamlook.h"
#include "video/yuvrows.h"
#include "views/rastervideo.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <algorithm>
#include <cmath>
#include <cstring>

Q_DECLARE_METATYPE(QVideoFrameFormat::PixelFormat)
Q_DECLARE_METATYPE(QVideoFrameFormat::ColorSpace)
Q_DECLARE_METATYPE(QVideoFrameFormat::ColorRange)

namespace {

// Eight distinct colours, none of them black, so that a blended or missing pixel shows.
const QRgb kPalette[] = {qRgb(255, 0, 0),     qRgb(0, 255, 0),    qRgb(0, 0, 255),
                         qRgb(255, 255, 0),   qRgb(0, 255, 255),  qRgb(255, 0, 255),
                         qRgb(255, 255, 255), qRgb(128, 128, 128)};

// A 4 x 2 image with one palette colour per pixel.
QImage pattern()
{
    QImage image(4, 2, QImage::Format_RGB32);
    for (int i = 0; i < 8; ++i)
        image.setPixel(i % 4, i / 4, kPalette[i]);
    return image;
}

// The top-left pixel of the surface's picture at each of its paints.
class PaintRecorder : public QObject
{
public:
    QList<QRgb> corners;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            corners += static_cast<RasterVideo *>(watched)->image().pixel(0, 0);
        return false;
    }
};

// An RGB frame holding a copy of `image` (Format_RGB32).
QVideoFrame frame_from(const QImage &image)
{
    const QVideoFrameFormat format(image.size(),
                                   QVideoFrameFormat::pixelFormatFromImageFormat(image.format()));
    QVideoFrame frame(format);
    if (!frame.map(QVideoFrame::WriteOnly)) return QVideoFrame();
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y),
                    size_t(image.width()) * 4);
    frame.unmap();
    return frame;
}

struct Yuv
{
    int y, u, v;
};

// Y'CbCr of an RGB colour by the definition of the colour matrix (Kr, Kb) and range.
Yuv yuv_of(QRgb rgb, double kr, double kb, bool full)
{
    const double r = qRed(rgb) / 255.0, g = qGreen(rgb) / 255.0, b = qBlue(rgb) / 255.0;
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    const double cb = (b - y) / (2 * (1 - kb));
    const double cr = (r - y) / (2 * (1 - kr));
    auto clamp = [](double value) { return int(std::lround(qBound(0.0, value, 255.0))); };
    if (full) return {clamp(255 * y), clamp(128 + 255 * cb), clamp(128 + 255 * cr)};
    return {clamp(16 + 219 * y), clamp(128 + 224 * cb), clamp(128 + 224 * cr)};
}

// The six test colours of a planar frame: a 3 x 2 grid of blocks of 12 x 10 pixels.
const QRgb kBlocks[] = {qRgb(255, 0, 0),     qRgb(0, 255, 0), qRgb(0, 0, 255),
                        qRgb(255, 255, 255), qRgb(0, 0, 0),   qRgb(255, 255, 0)};
constexpr int kBlockWidth = 12;
constexpr int kBlockHeight = 10;

int block_at(int x, int y)
{
    return (y / kBlockHeight) * 3 + x / kBlockWidth;
}

} // namespace

class TestSurface : public QObject
{
    Q_OBJECT

private slots:
    void is_a_plain_widget_named_raster_video();
    void paints_black_before_the_first_frame();
    void paints_centred_nearest_neighbour_data();
    void paints_centred_nearest_neighbour();
    void keeps_last_image_for_invalid_frame();
    void every_frame_is_painted_on_arrival_data();
    void every_frame_is_painted_on_arrival();
    void converts_planar_yuv_data();
    void converts_planar_yuv();
    void paints_what_drawing_the_converted_frame_paints_data();
    void paints_what_drawing_the_converted_frame_paints();
    void samples_where_the_painter_samples_data();
    void samples_where_the_painter_samples();
    void reads_a_row_as_its_offset_table_does_data();
    void reads_a_row_as_its_offset_table_does();
};

void TestSurface::is_a_plain_widget_named_raster_video()
{
    RasterVideo video;
    QCOMPARE(video.metaObject()->className(), "RasterVideo");
    QCOMPARE(video.metaObject()->superClass()->className(), "QWidget");
    QVERIFY(video.videoSink());
    QCOMPARE(video.videoSink()->parent(), &video);
    QVERIFY(video.image().isNull());
    QCOMPARE(video.paint_count, 0);
}

void TestSurface::paints_black_before_the_first_frame()
{
    RasterVideo video;
    video.resize(30, 20);
    const QImage shot = video.grab().toImage();
    QCOMPARE(video.paint_count, 1);
    QCOMPARE(shot.size(), QSize(30, 20));
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            QCOMPARE(shot.pixel(x, y), qRgb(0, 0, 0));
}

void TestSurface::paints_centred_nearest_neighbour_data()
{
    QTest::addColumn<QSize>("surface");
    QTest::addColumn<QRect>("target");
    QTest::addColumn<bool>("whole_scale"); // each source pixel becomes an exact square block

    QTest::newRow("wide surface, odd leftover to the right")
        << QSize(41, 10) << QRect(10, 0, 20, 10) << true;
    QTest::newRow("wide surface, even leftover") << QSize(44, 10) << QRect(12, 0, 20, 10) << true;
    QTest::newRow("tall surface, odd leftover to the bottom")
        << QSize(20, 31) << QRect(0, 10, 20, 10) << true;
    QTest::newRow("tall surface, even leftover") << QSize(8, 10) << QRect(0, 3, 8, 4) << true;
    QTest::newRow("exact fit") << QSize(12, 6) << QRect(0, 0, 12, 6) << true;
    QTest::newRow("the image's own size") << QSize(4, 2) << QRect(0, 0, 4, 2) << true;
    QTest::newRow("uneven scale") << QSize(31, 13) << QRect(2, 0, 26, 13) << false;
    QTest::newRow("uneven scale, tall") << QSize(23, 40) << QRect(0, 14, 23, 11) << false;
}

void TestSurface::paints_centred_nearest_neighbour()
{
    QFETCH(QSize, surface);
    QFETCH(QRect, target);
    QFETCH(bool, whole_scale);

    RasterVideo video;
    video.setAspectRatioMode(Qt::IgnoreAspectRatio); // ignored: the aspect ratio is always kept
    video.resize(surface);
    const QImage source = pattern();
    video.receive(frame_from(source));
    QCOMPARE(video.frame().size(), source.size());
    QCOMPARE(video.target(), target);
    QCOMPARE(video.image().size(), target.size());

    const int painted = video.paint_count;
    const QImage shot = video.grab().toImage();
    QCOMPARE(video.paint_count, painted + 1);
    QCOMPARE(shot.size(), surface);
    const QSet<QRgb> palette(std::begin(kPalette), std::end(kPalette));
    for (int y = 0; y < surface.height(); ++y) {
        for (int x = 0; x < surface.width(); ++x) {
            const QRgb pixel = shot.pixel(x, y);
            const QString where = QStringLiteral("pixel (%1, %2) is #%3")
                                      .arg(x)
                                      .arg(y)
                                      .arg(pixel & 0xffffff, 6, 16, QLatin1Char('0'));
            if (!target.contains(x, y)) {
                QVERIFY2(pixel == qRgb(0, 0, 0), qPrintable(where + ", not a black bar"));
            } else if (whole_scale) {
                const int sx = (x - target.x()) * source.width() / target.width();
                const int sy = (y - target.y()) * source.height() / target.height();
                QVERIFY2(pixel == source.pixel(sx, sy), qPrintable(where));
            } else {
                QVERIFY2(palette.contains(pixel), qPrintable(where + ", a blended colour"));
            }
        }
    }
    if (!whole_scale) { // every source pixel still shows somewhere
        QSet<QRgb> seen;
        for (int y = target.top(); y <= target.bottom(); ++y)
            for (int x = target.left(); x <= target.right(); ++x)
                seen.insert(shot.pixel(x, y));
        QCOMPARE(seen, palette);
    }
}

void TestSurface::keeps_last_image_for_invalid_frame()
{
    RasterVideo video;
    video.resize(8, 4);
    video.receive(frame_from(pattern()));
    const QImage before = video.image();
    video.receive(QVideoFrame());
    QCOMPARE(video.image(), before);
    const QImage shot = video.grab().toImage();
    QCOMPARE(shot.pixel(0, 0), kPalette[0]);
    QCOMPARE(shot.pixel(7, 3), kPalette[7]);
}

void TestSurface::every_frame_is_painted_on_arrival_data()
{
    QTest::addColumn<bool>("queued");
    // Through the sink on the window's own thread, and as the backend's thread delivers them:
    // queued to the window's thread, here all five queued before the first is handled (as when
    // that thread was busy), ahead of any update request.
    QTest::newRow("from the sink") << false;
    QTest::newRow("queued one behind another") << true;
}

void TestSurface::every_frame_is_painted_on_arrival()
{
    QFETCH(bool, queued);
    RasterVideo video;
    video.resize(40, 20);
    video.show();
    QVERIFY(QTest::qWaitForWindowExposed(&video));
    QTRY_VERIFY(video.paint_count > 0);
    QTest::qWait(100);
    const int before = video.paint_count;

    // Each frame is converted and painted before the next is taken, with no paint left over
    // for later.
    PaintRecorder recorder;
    video.installEventFilter(&recorder);
    for (int i = 0; i < 5; ++i) {
        QImage picture = pattern();
        picture.setPixel(0, 0, kPalette[i]);
        const QVideoFrame frame = frame_from(picture);
        if (queued) {
            QMetaObject::invokeMethod(
                &video, [&video, frame] { video.receive(frame); }, Qt::QueuedConnection);
        } else {
            video.videoSink()->setVideoFrame(frame);
            QCOMPARE(video.paint_count, before + i + 1);
        }
    }
    QTRY_COMPARE(video.paint_count, before + 5);
    QCOMPARE(video.frame().size(), QSize(4, 2));
    QCOMPARE(video.image().size(), QSize(40, 20));
    QCOMPARE(recorder.corners, QList<QRgb>(std::begin(kPalette), std::begin(kPalette) + 5));
    QTest::qWait(100);
    QCOMPARE(video.paint_count, before + 5);
}

void TestSurface::converts_planar_yuv_data()
{
    QTest::addColumn<QVideoFrameFormat::PixelFormat>("format");
    QTest::addColumn<QVideoFrameFormat::ColorSpace>("space");
    QTest::addColumn<QVideoFrameFormat::ColorRange>("range");

    using F = QVideoFrameFormat;
    QTest::newRow("YUV420P BT.709 limited")
        << F::Format_YUV420P << F::ColorSpace_BT709 << F::ColorRange_Video;
    QTest::newRow("NV12 BT.709 limited")
        << F::Format_NV12 << F::ColorSpace_BT709 << F::ColorRange_Video;
    QTest::newRow("YV12 BT.709 limited")
        << F::Format_YV12 << F::ColorSpace_BT709 << F::ColorRange_Video;
    QTest::newRow("NV21 BT.709 limited")
        << F::Format_NV21 << F::ColorSpace_BT709 << F::ColorRange_Video;
    QTest::newRow("YUV420P BT.601 limited")
        << F::Format_YUV420P << F::ColorSpace_BT601 << F::ColorRange_Video;
    QTest::newRow("NV12 BT.709 full")
        << F::Format_NV12 << F::ColorSpace_BT709 << F::ColorRange_Full;
}

void TestSurface::converts_planar_yuv()
{
    QFETCH(QVideoFrameFormat::PixelFormat, format);
    QFETCH(QVideoFrameFormat::ColorSpace, space);
    QFETCH(QVideoFrameFormat::ColorRange, range);

    const bool bt709 = space == QVideoFrameFormat::ColorSpace_BT709;
    const double kr = bt709 ? 0.2126 : 0.299;
    const double kb = bt709 ? 0.0722 : 0.114;
    const bool full = range == QVideoFrameFormat::ColorRange_Full;
    const int width = 3 * kBlockWidth, height = 2 * kBlockHeight;

    QVideoFrameFormat frame_format(QSize(width, height), format);
    frame_format.setColorSpace(space);
    frame_format.setColorRange(range);
    QVideoFrame frame(frame_format);
    QVERIFY(frame.map(QVideoFrame::WriteOnly));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.bits(0)[y * frame.bytesPerLine(0) + x] =
                uchar(yuv_of(kBlocks[block_at(x, y)], kr, kb, full).y);
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            const Yuv c = yuv_of(kBlocks[block_at(2 * x, 2 * y)], kr, kb, full);
            switch (format) {
            case QVideoFrameFormat::Format_YUV420P:
                frame.bits(1)[y * frame.bytesPerLine(1) + x] = uchar(c.u);
                frame.bits(2)[y * frame.bytesPerLine(2) + x] = uchar(c.v);
                break;
            case QVideoFrameFormat::Format_YV12: // V before U
                frame.bits(1)[y * frame.bytesPerLine(1) + x] = uchar(c.v);
                frame.bits(2)[y * frame.bytesPerLine(2) + x] = uchar(c.u);
                break;
            case QVideoFrameFormat::Format_NV12:
                frame.bits(1)[y * frame.bytesPerLine(1) + 2 * x] = uchar(c.u);
                frame.bits(1)[y * frame.bytesPerLine(1) + 2 * x + 1] = uchar(c.v);
                break;
            default: // NV21
                frame.bits(1)[y * frame.bytesPerLine(1) + 2 * x] = uchar(c.v);
                frame.bits(1)[y * frame.bytesPerLine(1) + 2 * x + 1] = uchar(c.u);
                break;
            }
        }
    }
    frame.unmap();

    const QImage image = frame_to_image(frame);
    QCOMPARE(image.size(), QSize(width, height));
    QCOMPARE(image.format(), QImage::Format_RGB32);
    // The largest deviation of any channel of any pixel from its block's colour.
    int worst = -1;
    QString where;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb want = kBlocks[block_at(x, y)];
            const QRgb got = image.pixel(x, y);
            const int error =
                qMax(qAbs(qRed(got) - qRed(want)),
                     qMax(qAbs(qGreen(got) - qGreen(want)), qAbs(qBlue(got) - qBlue(want))));
            if (error > worst) {
                worst = error;
                where = QStringLiteral("pixel (%1, %2): #%3, expected #%4")
                            .arg(x)
                            .arg(y)
                            .arg(got & 0xffffff, 6, 16, QLatin1Char('0'))
                            .arg(want & 0xffffff, 6, 16, QLatin1Char('0'));
            }
        }
    }
    // Every pixel converted, with the frame's matrix and range (the width, 36, is not a
    // multiple of 8: the SIMD converters' last partial group of pixels is covered too).
    QVERIFY2(worst <= 4, qPrintable(where));

    // The surface shows the frame in the same colours, converted by its own converter: within
    // a step of swscale's arithmetic, and as close to the blocks' colours.
    RasterVideo video;
    video.resize(width, height);
    video.receive(frame);
    const QImage shown = video.image();
    QCOMPARE(shown.size(), image.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb a = shown.pixel(x, y), b = image.pixel(x, y);
            const QRgb want = kBlocks[block_at(x, y)];
            const int step = qMax(qAbs(qRed(a) - qRed(b)),
                                  qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))));
            const int error = qMax(qAbs(qRed(a) - qRed(want)),
                                   qMax(qAbs(qGreen(a) - qGreen(want)), qAbs(qBlue(a) - qBlue(want))));
            QVERIFY2(step <= 2 && error <= 4,
                     qPrintable(QStringLiteral("pixel (%1, %2): #%3, swscale #%4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(a & 0xffffff, 6, 16, QLatin1Char('0'))
                                    .arg(b & 0xffffff, 6, 16, QLatin1Char('0'))));
        }
    }
}

namespace {

// A frame of `size` in `format` whose neighbouring pixels differ strongly: every luma and
// chroma sample drawn at random over the whole range (RGB: every channel).
QVideoFrame noise_frame(const QSize &size, QVideoFrameFormat::PixelFormat format)
{
    QRandomGenerator random(size.width() * 7919 + size.height());
    if (format == QVideoFrameFormat::Format_XRGB8888) {
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y, 0xff000000u | (random.generate() & 0xffffffu));
        return frame_from(image);
    }
    QVideoFrameFormat frame_format(size, format);
    frame_format.setColorSpace(QVideoFrameFormat::ColorSpace_BT709);
    frame_format.setColorRange(QVideoFrameFormat::ColorRange_Video);
    QVideoFrame frame(frame_format);
    if (!frame.map(QVideoFrame::WriteOnly)) return QVideoFrame();
    for (int plane = 0; plane < frame.planeCount(); ++plane) {
        const int rows = plane == 0 || format == QVideoFrameFormat::Format_YUV422P
                             ? size.height()
                             : (size.height() + 1) / 2;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < frame.bytesPerLine(plane); ++x)
                frame.bits(plane)[y * frame.bytesPerLine(plane) + x] =
                    uchar(plane == 0 ? 16 + random.bounded(220) : 16 + random.bounded(225));
    }
    frame.unmap();
    return frame;
}

} // namespace

void TestSurface::paints_what_drawing_the_converted_frame_paints_data()
{
    QTest::addColumn<QVideoFrameFormat::PixelFormat>("format");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("surface");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<QSize>("pixel_aspect");

    using F = QVideoFrameFormat;
    const QSize square(1, 1);
    // Up, down, the same size and odd sizes, for each kind of layout the surface reads.
    for (const auto &[name, format] :
         {std::pair{"YUV420P", F::Format_YUV420P}, std::pair{"NV12", F::Format_NV12},
          std::pair{"YUV422P", F::Format_YUV422P}, std::pair{"P010", F::Format_P010},
         std::pair{"RGB", F::Format_XRGB8888}}) {
        QTest::addRow("%s, own size", name) << format << QSize(64, 36) << QSize(64, 36) << 0 << square;
        QTest::addRow("%s, up 2x", name) << format << QSize(64, 36) << QSize(128, 72) << 0 << square;
        // (Qt's own YUV frames of an odd size have chroma planes too short for their rows:
        // decoders' frames of subsampled formats have even sizes.)
        const QSize odd = format == F::Format_XRGB8888 ? QSize(37, 23) : QSize(38, 22);
        QTest::addRow("%s, up, odd", name) << format << odd << QSize(301, 211) << 0 << square;
        QTest::addRow("%s, down, odd", name) << format << QSize(160, 90) << QSize(61, 47) << 0 << square;
        QTest::addRow("%s, 1280x800 from 1080p shape", name)
            << format << QSize(192, 108) << QSize(128, 80) << 0 << square;
        QTest::addRow("%s, 1366x768 from 1080p shape", name)
            << format << QSize(192, 108) << QSize(683, 384) << 0 << square;
    }
    // Turned and non-square pictures: painting the upright, converted frame into the place
    // its display shape gets.
    for (int rotation : {90, 180, 270}) {
        QTest::addRow("YUV420P, turned %d", rotation)
            << F::Format_YUV420P << QSize(48, 28) << QSize(101, 77) << rotation << square;
        QTest::addRow("RGB, turned %d", rotation)
            << F::Format_XRGB8888 << QSize(48, 28) << QSize(60, 61) << rotation << square;
    }
    QTest::newRow("YUV420P, PAL 16:9") << F::Format_YUV420P << QSize(72, 58) << QSize(192, 108) << 0
                                       << QSize(64, 45);
    QTest::newRow("YUV420P, PAL 4:3") << F::Format_YUV420P << QSize(72, 58) << QSize(192, 108) << 0
                                      << QSize(16, 15);
    QTest::newRow("YUV420P, PAL 16:9 turned 90") << F::Format_YUV420P << QSize(72, 58)
                                                  << QSize(108, 192) << 90 << QSize(64, 45);
}

void TestSurface::paints_what_drawing_the_converted_frame_paints()
{
    QFETCH(QVideoFrameFormat::PixelFormat, format);
    QFETCH(QSize, frame);
    QFETCH(QSize, surface);
    QFETCH(int, rotation);
    QFETCH(QSize, pixel_aspect);

    const QVideoFrame source = noise_frame(frame, format);
    QVERIFY(source.isValid());
    // The reference: the frame converted at its own size, turned upright, and painted into
    // its place with QPainter's fast drawImage, on black.
    QImage upright = frame_to_image(source);
    QVERIFY(!upright.isNull());
    if (rotation) upright = upright.transformed(QTransform().rotate(rotation));
    const QSize shown = display_size(frame, pixel_aspect.width(), pixel_aspect.height(), rotation);
    const QRect target = RasterVideo::target_rect(shown, surface);
    QImage reference(surface, QImage::Format_RGB32);
    reference.fill(Qt::black);
    {
        QPainter painter(&reference);
        painter.drawImage(target, upright);
    }

    RasterVideo video;
    StreamLook media;
    media.rotation = rotation;
    media.sample_aspect_num = pixel_aspect.width();
    media.sample_aspect_den = pixel_aspect.height();
    video.set_stream(media);
    video.resize(surface);
    video.receive(source);
    QCOMPARE(video.target(), target);
    const QImage painted = video.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(painted.size(), surface);

    // Exact in position: a neighbouring pixel would differ by far more than the tolerance,
    // which allows for the two converters' arithmetic (none for RGB; 10-bit components take
    // another fixed-point path in swscale than 8-bit ones, up to 4 apart from the surface's).
    const int tolerance = format == QVideoFrameFormat::Format_XRGB8888 ? 0
                          : format == QVideoFrameFormat::Format_P010   ? 5
                                                                       : 3;
    for (int y = 0; y < surface.height(); ++y) {
        for (int x = 0; x < surface.width(); ++x) {
            const QRgb a = painted.pixel(x, y), b = reference.pixel(x, y);
            const int error = qMax(qAbs(qRed(a) - qRed(b)),
                                   qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))));
            if (error > tolerance)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2): #%3, drawn #%4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(a & 0xffffff, 6, 16, QLatin1Char('0'))
                                     .arg(b & 0xffffff, 6, 16, QLatin1Char('0'))));
        }
    }
}

void TestSurface::samples_where_the_painter_samples_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("target");
    QTest::newRow("same") << 1920 << 1920;
    QTest::newRow("1080p to 1280") << 1920 << 1280;
    QTest::newRow("1080p to 1366") << 1920 << 1366;
    QTest::newRow("1080p to 2560") << 1920 << 2560;
    QTest::newRow("1080p to 3840") << 1920 << 3840;
    QTest::newRow("4K to 1920") << 3840 << 1920;
    QTest::newRow("odd up") << 37 << 301;
    QTest::newRow("odd down") << 301 << 37;
}

void TestSurface::samples_where_the_painter_samples()
{
    QFETCH(int, source);
    QFETCH(int, target);
    const std::vector<int> table = painter_sampling(source, target);
    QCOMPARE(int(table.size()), target);
    // The columns a picture of distinct columns shows when QPainter draws it at that width, at
    // an offset, in a picture of several rows.
    QImage numbers(source, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < source; ++x)
            numbers.setPixel(x, y, 0xff000000u | quint32(x * 3 + y));
    QImage drawn(target + 9, 7, QImage::Format_RGB32);
    drawn.fill(Qt::black);
    {
        QPainter painter(&drawn);
        painter.drawImage(QRect(5, 2, target, 3), numbers);
    }
    for (int x = 0; x < target; ++x) {
        const int column = int(drawn.pixel(x + 5, 3) & 0xffffffu) / 3;
        QCOMPARE(table[size_t(x)], column);
    }
    // Columns never go backwards.
    QVERIFY(std::is_sorted(table.begin(), table.end()));
}

void TestSurface::reads_a_row_as_its_offset_table_does_data()
{
    QTest::addColumn<bool>("wide");  // 16-bit components, else bytes
    QTest::addColumn<int>("halve");  // 1: each component read by two pixels in turn
    QTest::addColumn<int>("step");   // bytes from one component to the next
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("shift");  // where the value sits in its word
    QTest::addColumn<int>("count");  // target pixels

    // Counts below, at and around the eight pixels of a group, and a whole HD row.
    for (int count : {1, 7, 8, 9, 17, 1920}) {
        QTest::addRow("8-bit plane, %d", count) << false << 0 << 1 << 8 << 0 << count;
        QTest::addRow("8-bit chroma halved, %d", count) << false << 1 << 1 << 8 << 0 << count;
        QTest::addRow("10-bit plane, %d", count) << true << 0 << 2 << 10 << 0 << count;
        QTest::addRow("10-bit chroma halved, %d", count) << true << 1 << 2 << 10 << 0 << count;
        QTest::addRow("10-bit high bits (P010), %d", count) << true << 0 << 2 << 10 << 6 << count;
        QTest::addRow("12-bit plane, %d", count) << true << 0 << 2 << 12 << 0 << count;
        QTest::addRow("16-bit plane, %d", count) << true << 0 << 2 << 16 << 0 << count;
        QTest::addRow("interleaved chroma, %d", count) << true << 1 << 4 << 10 << 6 << count;
    }
}

void TestSurface::reads_a_row_as_its_offset_table_does()
{
    QFETCH(bool, wide);
    QFETCH(int, halve);
    QFETCH(int, step);
    QFETCH(int, depth);
    QFETCH(int, shift);
    QFETCH(int, count);

    // Random bytes throughout, so bits outside a value's own show if they leak in; a guard
    // after the row's last component, which must not be read.
    const int components = ((count - 1) >> halve) + 1;
    std::vector<uchar> row(size_t(components * step + 64));
    QRandomGenerator random(uint(count * 31 + depth + halve * 7 + step));
    for (uchar &byte : row)
        byte = uchar(random.bounded(256));
    std::vector<qint32> offsets(static_cast<size_t>(count));
    for (int x = 0; x < count; ++x)
        offsets[size_t(x)] = (x >> halve) * step;
    const int up = depth < 14 ? 14 - depth : 0;
    const int down = depth > 14 ? depth - 14 : 0;
    const int mask = (1 << depth) - 1;

    std::vector<qint16> expected(size_t(count) + 8, -1), seen(size_t(count) + 8, -1);
    if (wide)
        gather<true>(row.data(), offsets.data(), count, shift, mask, up, down, expected.data());
    else
        gather<false>(row.data(), offsets.data(), count, 0, mask, up, down, expected.data());
    gather_run(row.data(), wide, count, halve, step, shift, mask, up, down, seen.data());
    for (int x = 0; x < count + 8; ++x)
        QVERIFY2(seen[size_t(x)] == expected[size_t(x)],
                 qPrintable(QStringLiteral("pixel %1: %2, the table gives %3")
                                .arg(x)
                                .arg(seen[size_t(x)])
                                .arg(expected[size_t(x)])));
    // 14-bit values, as the conversion takes them.
    for (int x = 0; x < count; ++x)
        QVERIFY(seen[size_t(x)] >= 0 && seen[size_t(x)] < (1 << 14));
}

QTEST_MAIN(TestSurface)
#include "tst_window_surface.moc"
