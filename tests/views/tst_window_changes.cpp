// Only what changed: the tiles of a frame that differ from the frame before, the conversion of
// just those parts of the picture, and the surface painting just those.
#include "decodedframe.h"
#include "video/fittedpicture.h"
#include "video/framechanges.h"
#include "video/frameconverter.h"
#include "video/framefacts.h"
#include "video/frameplanes.h"
#include "views/rastervideo.h"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <QBackingStore>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QWidget>

#include <cstring>
#include <vector>

Q_DECLARE_METATYPE(QVideoFrameFormat::PixelFormat)

namespace {

// A frame of `size` in `format` as the program's backend hands a decoder's frame over: FFmpeg's
// own layout (av_frame_get_buffer), the backend's buffer, every plane mapped, the real format
// told (a format the player does not read as it is comes converted to BGRA). With `label` set,
// a frame made elsewhere instead (Qt's own memory), taken as labelled.
QVideoFrame new_frame(const QSize &size, AVPixelFormat format,
                      QVideoFrameFormat::PixelFormat label = QVideoFrameFormat::Format_Invalid)
{
    if (label != QVideoFrameFormat::Format_Invalid) {
        QVideoFrameFormat frame_format(size, label);
        frame_format.setColorSpace(QVideoFrameFormat::ColorSpace_BT709);
        frame_format.setColorRange(QVideoFrameFormat::ColorRange_Video);
        return QVideoFrame(frame_format);
    }
    AVFrame *frame = av_frame_alloc();
    frame->width = size.width();
    frame->height = size.height();
    frame->format = format;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_range = AVCOL_RANGE_MPEG;
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return QVideoFrame();
    }
    return decoded_frame(frame);
}

// How a frame's bytes are laid out, as its facts say (grey, left to Qt, as FFmpeg's gray).
AVPixelFormat layout_of(const QVideoFrame &frame)
{
    const AVPixelFormat format = frame_facts(frame).format;
    if (format == AV_PIX_FMT_NONE && frame.pixelFormat() == QVideoFrameFormat::Format_Y8)
        return AV_PIX_FMT_GRAY8;
    return format;
}

int planes_of(const QVideoFrame &frame)
{
    return av_pix_fmt_count_planes(layout_of(frame));
}

// A new frame (as new_frame() makes it) whose every byte is drawn at random.
QVideoFrame noise_frame(const QSize &size, AVPixelFormat format, quint32 seed,
                        QVideoFrameFormat::PixelFormat label = QVideoFrameFormat::Format_Invalid)
{
    QVideoFrame frame = new_frame(size, format, label);
    if (!frame.map(QVideoFrame::WriteOnly)) return QVideoFrame();
    QRandomGenerator random(seed);
    for (int plane = 0; plane < planes_of(frame); ++plane) {
        uchar *bits = frame.bits(plane);
        for (qsizetype i = 0; i < frame.mappedBytes(plane); ++i)
            bits[i] = uchar(16 + random.bounded(220));
    }
    frame.unmap();
    return frame;
}

// A copy of `frame` with new random bytes wherever the pixels of `blocks` keep theirs, in every
// plane.
QVideoFrame changed_copy(const QVideoFrame &frame, const QList<QRect> &blocks, quint32 seed,
                         AVPixelFormat made_as,
                         QVideoFrameFormat::PixelFormat label = QVideoFrameFormat::Format_Invalid)
{
    QVideoFrame source(frame);
    QVideoFrame copy = new_frame(frame.size(), made_as, label);
    if (!source.map(QVideoFrame::ReadOnly) || !copy.map(QVideoFrame::WriteOnly)) return {};
    const AVPixelFormat format = layout_of(source);
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    QRandomGenerator random(seed);
    for (int plane = 0; plane < planes_of(source); ++plane) {
        std::memcpy(copy.bits(plane), source.bits(plane), size_t(source.mappedBytes(plane)));
        const int y_shift = (plane == 1 || plane == 2) ? descriptor->log2_chroma_h : 0;
        for (const QRect &block : blocks) {
            const int from = av_image_get_linesize(format, block.left(), plane);
            const int to = av_image_get_linesize(format, block.right() + 1, plane);
            for (int y = block.top() >> y_shift; y <= (block.bottom() >> y_shift); ++y)
                for (int x = from; x < to; ++x)
                    copy.bits(plane)[y * copy.bytesPerLine(plane) + x] ^=
                        uchar(1 + random.bounded(255));
        }
    }
    source.unmap();
    copy.unmap();
    return copy;
}

// The pixels at which two images of one size differ.
QRegion differences(const QImage &a, const QImage &b)
{
    QRegion region;
    for (int y = 0; y < a.height(); ++y) {
        const auto *ra = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            int end = x;
            while (end < a.width() && ra[end] != rb[end])
                ++end;
            if (end > x) region += QRect(x, y, end - x, 1);
            x = end;
        }
    }
    return region;
}

// The same picture, pixel for pixel (row padding left out).
bool same_pixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size()) return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0)
            return false;
    return true;
}

// Hand-made planes of a frame: each row as long as the format needs plus `padding` bytes.
struct HandPlanes
{
    std::vector<std::vector<uchar>> bytes;
    Planes planes;
};

HandPlanes hand_planes(AVPixelFormat format, const QSize &size, int padding)
{
    HandPlanes made;
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    made.planes.format = format;
    for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
        const int stride = av_image_get_linesize(format, size.width(), plane) + padding;
        const int rows = (plane == 1 || plane == 2)
                             ? AV_CEIL_RSHIFT(size.height(), descriptor->log2_chroma_h)
                             : size.height();
        made.bytes.emplace_back(size_t(stride) * size_t(rows));
        for (size_t i = 0; i < made.bytes.back().size(); ++i)
            made.bytes.back()[i] = uchar(i * 7 + size_t(plane));
        made.planes.data[size_t(plane)] = made.bytes.back().data();
        made.planes.stride[size_t(plane)] = stride;
    }
    return made;
}

// Records the region of each paint.
class PaintRegions : public QObject
{
public:
    QList<QRegion> regions;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) regions += static_cast<QPaintEvent *>(event)->region();
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TestChanges : public QObject
{
    Q_OBJECT

private slots:
    void marks_the_tile_that_holds_a_change_data();
    void marks_the_tile_that_holds_a_change();
    void compares_only_frames_of_one_layout();
    void converts_only_what_changed_data();
    void converts_only_what_changed();
    void a_picture_shared_elsewhere_is_converted_whole();
    void a_picture_keeps_its_block_data();
    void a_picture_keeps_its_block();
    void the_screen_shows_each_frame_whole_data();
    void the_screen_shows_each_frame_whole();
};

void TestChanges::marks_the_tile_that_holds_a_change_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("plane");
    QTest::addColumn<QPoint>("byte"); // byte in its row, row of the plane
    QTest::addColumn<QPoint>("tile"); // (-1, -1): no tile changed

    const QSize small(64, 32), odd(70, 38);
    const QPoint none(-1, -1);
    QTest::newRow("4:2:0 luma, first byte")
        << int(AV_PIX_FMT_YUV420P) << small << 0 << QPoint(0, 0) << QPoint(0, 0);
    QTest::newRow("4:2:0 luma, last of the first tile")
        << int(AV_PIX_FMT_YUV420P) << small << 0 << QPoint(31, 15) << QPoint(0, 0);
    QTest::newRow("4:2:0 luma, first of the next column")
        << int(AV_PIX_FMT_YUV420P) << small << 0 << QPoint(32, 0) << QPoint(1, 0);
    QTest::newRow("4:2:0 luma, first of the next row")
        << int(AV_PIX_FMT_YUV420P) << small << 0 << QPoint(0, 16) << QPoint(0, 1);
    QTest::newRow("4:2:0 U, last of the first tile")
        << int(AV_PIX_FMT_YUV420P) << small << 1 << QPoint(15, 7) << QPoint(0, 0);
    QTest::newRow("4:2:0 V, first of the last tile")
        << int(AV_PIX_FMT_YUV420P) << small << 2 << QPoint(16, 8) << QPoint(1, 1);
    QTest::newRow("4:2:0 odd size, last luma byte")
        << int(AV_PIX_FMT_YUV420P) << odd << 0 << QPoint(69, 37) << QPoint(2, 2);
    QTest::newRow("4:2:0 odd size, last V byte")
        << int(AV_PIX_FMT_YUV420P) << odd << 2 << QPoint(34, 18) << QPoint(2, 2);
    QTest::newRow("4:2:0 row padding is no change")
        << int(AV_PIX_FMT_YUV420P) << small << 0 << QPoint(64, 3) << none;
    QTest::newRow("4:2:0 chroma padding is no change")
        << int(AV_PIX_FMT_YUV420P) << odd << 1 << QPoint(35, 0) << none;
    QTest::newRow("4:2:2 U, row 15")
        << int(AV_PIX_FMT_YUV422P) << small << 1 << QPoint(0, 15) << QPoint(0, 0);
    QTest::newRow("4:2:2 U, row 16")
        << int(AV_PIX_FMT_YUV422P) << small << 1 << QPoint(0, 16) << QPoint(0, 1);
    QTest::newRow("NV12 chroma, last of the first tile")
        << int(AV_PIX_FMT_NV12) << small << 1 << QPoint(31, 7) << QPoint(0, 0);
    QTest::newRow("NV12 chroma, next column")
        << int(AV_PIX_FMT_NV12) << small << 1 << QPoint(32, 0) << QPoint(1, 0);
    QTest::newRow("NV12 chroma, next row")
        << int(AV_PIX_FMT_NV12) << small << 1 << QPoint(0, 8) << QPoint(0, 1);
    QTest::newRow("P010 luma, last word of the first tile")
        << int(AV_PIX_FMT_P010LE) << small << 0 << QPoint(63, 0) << QPoint(0, 0);
    QTest::newRow("P010 luma, next column")
        << int(AV_PIX_FMT_P010LE) << small << 0 << QPoint(64, 0) << QPoint(1, 0);
    QTest::newRow("10-bit 4:4:4 V")
        << int(AV_PIX_FMT_YUV444P10LE) << small << 2 << QPoint(64, 16) << QPoint(1, 1);
    QTest::newRow("BGRA, last of the first tile")
        << int(AV_PIX_FMT_BGRA) << small << 0 << QPoint(127, 15) << QPoint(0, 0);
    QTest::newRow("BGRA, next column")
        << int(AV_PIX_FMT_BGRA) << small << 0 << QPoint(128, 15) << QPoint(1, 0);
    // A long run of equal bytes before the difference (the four-lane loop, then one lane).
    QTest::newRow("4:2:0 wide frame, far right")
        << int(AV_PIX_FMT_YUV420P) << QSize(1000, 16) << 0 << QPoint(997, 9) << QPoint(31, 0);
}

void TestChanges::marks_the_tile_that_holds_a_change()
{
    QFETCH(int, format);
    QFETCH(QSize, size);
    QFETCH(int, plane);
    QFETCH(QPoint, byte);
    QFETCH(QPoint, tile);

    const HandPlanes before = hand_planes(AVPixelFormat(format), size, 24);
    HandPlanes now = hand_planes(AVPixelFormat(format), size, 24);
    FrameChanges changes;
    QVERIFY(changes.compare(now.planes, before.planes, size));
    QVERIFY(!changes.any());
    QCOMPARE(changes.columns(), (size.width() + 31) / 32);
    QCOMPARE(changes.rows(), (size.height() + 15) / 16);

    const size_t at =
        size_t(byte.y()) * size_t(now.planes.stride[size_t(plane)]) + size_t(byte.x());
    QVERIFY(at < now.bytes[size_t(plane)].size());
    now.bytes[size_t(plane)][at] ^= 0x5a;
    QVERIFY(changes.compare(now.planes, before.planes, size));
    for (int row = 0; row < changes.rows(); ++row)
        for (int column = 0; column < changes.columns(); ++column)
            QVERIFY2(changes.changed(column, row) == (QPoint(column, row) == tile),
                     qPrintable(QStringLiteral("tile (%1, %2)").arg(column).arg(row)));
    QCOMPARE(changes.any(), tile != QPoint(-1, -1));
}

void TestChanges::compares_only_frames_of_one_layout()
{
    const QSize size(64, 32);
    const HandPlanes a = hand_planes(AV_PIX_FMT_YUV420P, size, 0);
    const HandPlanes padded = hand_planes(AV_PIX_FMT_YUV420P, size, 16);
    const HandPlanes nv12 = hand_planes(AV_PIX_FMT_NV12, size, 0);
    FrameChanges changes;
    QVERIFY(changes.compare(a.planes, a.planes, size));
    QVERIFY(!changes.compare(a.planes, padded.planes, size));
    QVERIFY(!changes.compare(a.planes, nv12.planes, size));
    QVERIFY(!changes.compare(a.planes, a.planes, QSize()));
    Planes missing = a.planes;
    missing.data[2] = nullptr;
    QVERIFY(!changes.compare(a.planes, missing, size));
}

void TestChanges::converts_only_what_changed_data()
{
    QTest::addColumn<int>("format"); // AVPixelFormat of the decoder's frame
    QTest::addColumn<QVideoFrameFormat::PixelFormat>("label"); // set: a frame made elsewhere
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<bool>("partial");        // only the changes are converted
    QTest::addColumn<QList<QRect>>("blocks"); // where the second frame differs (none: a few)

    using F = QVideoFrameFormat;
    const F::PixelFormat backend = F::Format_Invalid;
    // swscale straight into the picture, swscale's whole frame sampled, the one pass through
    // the tables, and the formats converted whole every time.
    QTest::newRow("4:2:0, own size") << int(AV_PIX_FMT_YUV420P) << backend << QSize(96, 64)
                                     << QSize(96, 64) << 0 << true << QList<QRect>();
    QTest::newRow("4:2:0, own size, narrow last column")
        << int(AV_PIX_FMT_YUV420P) << backend << QSize(86, 64) << QSize(86, 64) << 0 << true
        << QList<QRect>();
    QTest::newRow("4:2:0, own size, short last row")
        << int(AV_PIX_FMT_YUV420P) << backend << QSize(96, 40) << QSize(96, 40) << 0 << true
        << QList<QRect>();
    QTest::newRow("4:2:0, down (whole frame first)")
        << int(AV_PIX_FMT_YUV420P) << backend << QSize(192, 108) << QSize(128, 72) << 0 << true
        << QList<QRect>();
    QTest::newRow("4:2:0, 1366x768 shape") << int(AV_PIX_FMT_YUV420P) << backend << QSize(192, 108)
                                           << QSize(683, 384) << 0 << true << QList<QRect>();
    QTest::newRow("4:2:0, down, small (tables)")
        << int(AV_PIX_FMT_YUV420P) << backend << QSize(192, 108) << QSize(61, 34) << 0 << true
        << QList<QRect>();
    QTest::newRow("4:2:0, up, odd") << int(AV_PIX_FMT_YUV420P) << backend << QSize(70, 38)
                                    << QSize(301, 163) << 0 << true << QList<QRect>();
    QTest::newRow("4:2:0, turned 90") << int(AV_PIX_FMT_YUV420P) << backend << QSize(96, 64)
                                      << QSize(51, 77) << 90 << true << QList<QRect>();
    QTest::newRow("4:2:0, turned 180") << int(AV_PIX_FMT_YUV420P) << backend << QSize(96, 64)
                                       << QSize(96, 64) << 180 << true << QList<QRect>();
    QTest::newRow("4:2:0, turned 270, up") << int(AV_PIX_FMT_YUV420P) << backend << QSize(96, 64)
                                           << QSize(130, 195) << 270 << true << QList<QRect>();
    QTest::newRow("4:2:2, own size") << int(AV_PIX_FMT_YUV422P) << backend << QSize(96, 64)
                                     << QSize(96, 64) << 0 << true << QList<QRect>();
    QTest::newRow("4:2:2, odd height (whole)")
        << int(AV_PIX_FMT_YUV422P) << backend << QSize(96, 45) << QSize(96, 45) << 0 << false
        << QList<QRect>();
    QTest::newRow("4:2:2, down") << int(AV_PIX_FMT_YUV422P) << backend << QSize(192, 108)
                                 << QSize(128, 80) << 0 << true << QList<QRect>();
    QTest::newRow("NV12, own size") << int(AV_PIX_FMT_NV12) << backend << QSize(96, 64)
                                    << QSize(96, 64) << 0 << true << QList<QRect>();
    QTest::newRow("NV12, down") << int(AV_PIX_FMT_NV12) << backend << QSize(192, 108)
                                << QSize(128, 72) << 0 << true << QList<QRect>();
    QTest::newRow("P010, own size") << int(AV_PIX_FMT_P010LE) << backend << QSize(96, 64)
                                    << QSize(96, 64) << 0 << true << QList<QRect>();
    QTest::newRow("P010, up, turned 90") << int(AV_PIX_FMT_P010LE) << backend << QSize(96, 64)
                                         << QSize(150, 200) << 90 << true << QList<QRect>();
    QTest::newRow("10-bit 4:2:0, up") << int(AV_PIX_FMT_YUV420P10LE) << backend << QSize(96, 64)
                                      << QSize(192, 128) << 0 << true << QList<QRect>();
    // What Qt 6.4's backend labelled YUV420P or P016 (with two of three planes mapped).
    QTest::newRow("4:4:4, down") << int(AV_PIX_FMT_YUV444P) << backend << QSize(192, 108)
                                 << QSize(128, 72) << 0 << true << QList<QRect>();
    QTest::newRow("10-bit 4:2:2, own size")
        << int(AV_PIX_FMT_YUV422P10LE) << backend << QSize(96, 64) << QSize(96, 64) << 0 << true
        << QList<QRect>();
    QTest::newRow("10-bit 4:4:4 with alpha, turned 270")
        << int(AV_PIX_FMT_YUVA444P10LE) << backend << QSize(96, 64) << QSize(130, 195) << 270
        << true << QList<QRect>();
    // RGB: what the backend converts to (BGRA), packed RGB in other orders, planar RGB (handed
    // over converted to BGRA).
    QTest::newRow("BGRA, own size") << int(AV_PIX_FMT_BGRA) << backend << QSize(96, 64)
                                    << QSize(96, 64) << 0 << true << QList<QRect>();
    QTest::newRow("RGBA, down") << int(AV_PIX_FMT_RGBA) << backend << QSize(192, 108)
                                << QSize(128, 72) << 0 << true << QList<QRect>();
    QTest::newRow("0RGB, up, odd") << int(AV_PIX_FMT_0RGB) << backend << QSize(70, 38)
                                   << QSize(301, 163) << 0 << true << QList<QRect>();
    QTest::newRow("gbrp, turned 90") << int(AV_PIX_FMT_GBRP) << backend << QSize(96, 64)
                                     << QSize(51, 77) << 90 << true << QList<QRect>();
    // Frames made elsewhere, taken as labelled: packed RGB is read here, grey is left to Qt
    // and converted whole.
    QTest::newRow("XRGB8888 from elsewhere, own size")
        << int(AV_PIX_FMT_NONE) << F::Format_XRGB8888 << QSize(96, 64) << QSize(96, 64) << 0 << true
        << QList<QRect>();
    QTest::newRow("Y8 from elsewhere (whole)")
        << int(AV_PIX_FMT_NONE) << F::Format_Y8 << QSize(96, 64) << QSize(96, 64) << 0 << false
        << QList<QRect>();
    QTest::newRow("4:2:0, changed nearly everywhere (whole)")
        << int(AV_PIX_FMT_YUV420P) << backend << QSize(96, 64) << QSize(96, 64) << 0 << false
        << QList<QRect>{QRect(0, 0, 96, 50)};
    // Target columns 0 and 1 read source columns 24 and 72, in tiles 0 and 2: the changed tiles
    // on either side of tile 1, which no pixel reads, make one rectangle.
    QTest::newRow("4:2:0, far down, a tile between that no pixel reads")
        << int(AV_PIX_FMT_YUV420P) << backend << QSize(192, 108) << QSize(4, 3) << 0 << true
        << QList<QRect>{QRect(16, 16, 16, 8), QRect(64, 16, 16, 8)};
}

void TestChanges::converts_only_what_changed()
{
    QFETCH(int, format);
    QFETCH(QVideoFrameFormat::PixelFormat, label);
    QFETCH(QSize, frame);
    QFETCH(QSize, target);
    QFETCH(int, rotation);
    QFETCH(bool, partial);
    QFETCH(QList<QRect>, blocks);

    const AVPixelFormat made = AVPixelFormat(format);
    const QVideoFrame first = noise_frame(frame, made, 11, label);
    QVERIFY(first.isValid());
    // Changes in a few tiles: inside one, across two, at the right and bottom edges.
    const int w = frame.width(), h = frame.height();
    if (blocks.isEmpty())
        blocks = {QRect(4, 2, 4, 4), QRect(30, 14, 4, 4), QRect(w - 4, 18, 4, 2),
                  QRect(34, h - 2, 2, 2)};
    const QVideoFrame second = changed_copy(first, blocks, 5, made, label);
    QVERIFY(second.isValid());

    FrameConverter converter;
    converter.set_rotation(rotation);
    QImage image;
    QRegion changed;
    const QRegion all(QRect(QPoint(0, 0), target));
    QCOMPARE(converter.render(first, target, image, &changed), FrameConverter::Result::Converted);
    QCOMPARE(changed, all);
    const QImage first_picture = image.copy();
    QCOMPARE(converter.render(second, target, image, &changed), FrameConverter::Result::Converted);

    // The picture is exactly what a converter that never saw the first frame makes.
    FrameConverter fresh;
    fresh.set_rotation(rotation);
    QImage whole;
    QCOMPARE(fresh.render(second, target, whole), FrameConverter::Result::Converted);
    QVERIFY(same_pixels(image, whole));
    QVERIFY2(!differences(first_picture, whole).isEmpty(), "the changes show in the picture");
    // What was written covers every pixel that changed, and only part of the picture when
    // the changes could be converted alone.
    QVERIFY(differences(first_picture, whole).subtracted(changed).isEmpty());
    QVERIFY(all.subtracted(changed).isEmpty() != partial);

    // The same frame again (another buffer, the same bytes): nothing written at all.
    const QVideoFrame again = changed_copy(second, {}, 1, made, label);
    const qint64 key = image.cacheKey();
    QCOMPARE(converter.render(again, target, image, &changed), FrameConverter::Result::Converted);
    if (partial) {
        QVERIFY(changed.isEmpty());
        QCOMPARE(image.cacheKey(), key);
    }
    QVERIFY(same_pixels(image, whole));
}

void TestChanges::a_picture_shared_elsewhere_is_converted_whole()
{
    const QSize size(96, 64);
    const QVideoFrame first = noise_frame(size, AV_PIX_FMT_YUV420P, 3);
    const QVideoFrame second = changed_copy(first, {QRect(8, 8, 4, 4)}, 9, AV_PIX_FMT_YUV420P);
    FrameConverter converter;
    QImage image;
    QRegion changed;
    QCOMPARE(converter.render(first, size, image, &changed), FrameConverter::Result::Converted);
    const QImage held = image; // shares the picture's buffer
    QCOMPARE(converter.render(second, size, image, &changed), FrameConverter::Result::Converted);
    QCOMPARE(changed, QRegion(QRect(QPoint(0, 0), size)));
    QVERIFY(image.constBits() != held.constBits());
    QImage whole;
    QVERIFY(FrameConverter().render(second, size, whole) == FrameConverter::Result::Converted);
    QVERIFY(same_pixels(image, whole));
    // An image replaced by the caller is not taken for the one written before.
    image = QImage(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QCOMPARE(converter.render(second, size, image, &changed), FrameConverter::Result::Converted);
    QCOMPARE(changed, QRegion(QRect(QPoint(0, 0), size)));
    QVERIFY(same_pixels(image, whole));
}

void TestChanges::a_picture_keeps_its_block_data()
{
    QTest::addColumn<QSize>("before");
    QTest::addColumn<QSize>("after");
    QTest::addColumn<bool>("held"); // the picture before is held elsewhere
    QTest::addColumn<bool>("kept"); // the picture after lies in the block before

    const QSize full(192, 108);
    QTest::newRow("smaller place") << full << QSize(128, 72) << false << true;
    QTest::newRow("an eighth and more") << full << QSize(68, 38) << false << true;
    QTest::newRow("under an eighth") << full << QSize(64, 36) << false << false;
    QTest::newRow("larger place") << QSize(128, 72) << full << false << false;
    QTest::newRow("picture held elsewhere") << full << QSize(128, 72) << true << false;
}

// The show moved to another display (F6, a display that came or went) and back: its picture
// stays in the block it had while that holds it, so that each move takes no new block of
// megabytes, which the allocator would keep. A picture someone else holds is never written.
void TestChanges::a_picture_keeps_its_block()
{
    QFETCH(QSize, before);
    QFETCH(QSize, after);
    QFETCH(bool, held);
    QFETCH(bool, kept);
    const QVideoFrame frame = noise_frame(QSize(192, 108), AV_PIX_FMT_YUV420P, 5);
    FrameConverter converter;
    QImage image;
    QRegion changed;
    QCOMPARE(converter.render(frame, before, image, &changed), FrameConverter::Result::Converted);
    const uchar *block = image.constBits();
    QImage holder;
    if (held) holder = image;
    const QImage picture_before = image.copy();
    QCOMPARE(converter.render(frame, after, image, &changed), FrameConverter::Result::Converted);
    QCOMPARE(image.constBits() == block, kept);
    QCOMPARE(image.size(), after);
    QCOMPARE(changed, QRegion(QRect(QPoint(0, 0), after)));
    QImage whole;
    QVERIFY(FrameConverter().render(frame, after, whole) == FrameConverter::Result::Converted);
    QVERIFY(same_pixels(image, whole));
    if (held) QVERIFY(same_pixels(holder, picture_before));
    // And back to the first place: the picture is the one a new converter makes.
    QCOMPARE(converter.render(frame, before, image, &changed), FrameConverter::Result::Converted);
    QVERIFY(same_pixels(image, picture_before));
}

void TestChanges::the_screen_shows_each_frame_whole_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("surface");

    // (Sizes whose pixels on a display at 150 % are whole too.)
    QTest::newRow("own size") << QSize(192, 108) << QSize(192, 108);
    QTest::newRow("down, bars above and below") << QSize(192, 108) << QSize(128, 80);
    QTest::newRow("up, bars beside") << QSize(96, 64) << QSize(302, 160);
}

// Also run on a display that scales by 1.5 (CTest's second run of this program): the picture is
// made and painted in the display's own pixels.
void TestChanges::the_screen_shows_each_frame_whole()
{
    QFETCH(QSize, frame);
    QFETCH(QSize, surface);

    QWidget window;
    window.setFixedSize(surface + QSize(20, 10));
    auto *video = new RasterVideo(&window);
    video->setGeometry(QRect(QPoint(12, 6), surface)); // not at the window's corner
    PaintRegions paints;
    video->installEventFilter(&paints);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const qreal scale = video->devicePixelRatioF();
    const QSize pixels = FittedPicture::pixels(surface, scale);
    const QRect place = FittedPicture::fit(frame, pixels);

    QVideoFrame shown = noise_frame(frame, AV_PIX_FMT_YUV420P, 21);
    video->receive(shown);
    QCOMPARE(video->image().size(), place.size());
    QCOMPARE(video->target(), FittedPicture::logical(place, scale).toAlignedRect());
    const int w = frame.width(), h = frame.height();
    for (int i = 0; i < 4; ++i) {
        const QVideoFrame next =
            changed_copy(shown, {QRect((i * 37) % (w - 8), (i * 23) % (h - 8), 6, 6)}, quint32(i),
                         AV_PIX_FMT_YUV420P);
        const int before = int(paints.regions.size());
        video->receive(next);
        QCOMPARE(int(paints.regions.size()), before + 1);         // painted at once
        QVERIFY(paints.regions.last() != QRegion(video->rect())); // and only in part
        shown = next;
    }
    // An unchanged frame paints nothing.
    const int painted = video->paint_count;
    video->receive(changed_copy(shown, {}, 0, AV_PIX_FMT_YUV420P));
    QCOMPARE(video->paint_count, painted);

    // What the window system was given equals the last frame converted whole and put into its
    // place on black, pixel for pixel of the display.
    QImage reference(pixels, QImage::Format_RGB32);
    reference.fill(Qt::black);
    QImage whole;
    QVERIFY(FrameConverter().render(shown, place.size(), whole) ==
            FrameConverter::Result::Converted);
    {
        QPainter painter(&reference);
        painter.drawImage(place.topLeft(), whole);
    }
    QPaintDevice *store = window.backingStore()->paintDevice();
    QVERIFY(store && store->devType() == QInternal::Image);
    const QImage screen = static_cast<QImage *>(store)
                              ->copy(QRect(QPoint(qRound(12 * scale), qRound(6 * scale)), pixels))
                              .convertToFormat(QImage::Format_RGB32);
    QCOMPARE(screen.size(), pixels);
    QVERIFY(same_pixels(screen, reference));
}

QTEST_MAIN(TestChanges)
#include "tst_window_changes.moc"
