#include "frameimage.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <QtGlobal>

#include <array>
#include <utility>

namespace {

// The swscale name of a frame's pixel format; AV_PIX_FMT_NONE for those left to Qt. YV12 is
// I420 with the chroma planes swapped (see `plane_order`).
AVPixelFormat av_format(QVideoFrameFormat::PixelFormat format)
{
    using F = QVideoFrameFormat;
    static const std::pair<F::PixelFormat, AVPixelFormat> formats[] = {
        {F::Format_YUV420P, AV_PIX_FMT_YUV420P},     {F::Format_YV12, AV_PIX_FMT_YUV420P},
        {F::Format_YUV422P, AV_PIX_FMT_YUV422P},     {F::Format_YUV420P10, AV_PIX_FMT_YUV420P10LE},
        {F::Format_NV12, AV_PIX_FMT_NV12},           {F::Format_NV21, AV_PIX_FMT_NV21},
        {F::Format_P010, AV_PIX_FMT_P010LE},         {F::Format_P016, AV_PIX_FMT_P016LE},
        {F::Format_UYVY, AV_PIX_FMT_UYVY422},        {F::Format_YUYV, AV_PIX_FMT_YUYV422},
    };
    for (const auto &[qt, av] : formats) {
        if (qt == format) return av;
    }
    return AV_PIX_FMT_NONE;
}

// The deprecated full-range ("J") formats as their plain twins; the range is set separately.
AVPixelFormat without_range(AVPixelFormat format, bool *full_range)
{
    static const std::pair<AVPixelFormat, AVPixelFormat> twins[] = {
        {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P}, {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P},
        {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P}, {AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUV440P},
        {AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_YUV411P},
    };
    for (const auto &[full, plain] : twins) {
        if (format == full) {
            *full_range = true;
            return plain;
        }
    }
    return format;
}

// Whether a frame labelled `label` may really hold the stream's format `real`: the backend
// labels every 8-bit planar YUV format it does not know as yuv420p, and the frame's planes
// must be wide enough for `real`.
bool label_hides(const QVideoFrame &frame, AVPixelFormat label, AVPixelFormat real)
{
    if (label != AV_PIX_FMT_YUV420P || real == AV_PIX_FMT_YUV420P) return false;
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(real);
    if (!descriptor || (descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) ||
        !(descriptor->flags & AV_PIX_FMT_FLAG_PLANAR) || descriptor->comp[0].depth != 8 ||
        av_pix_fmt_count_planes(real) != 3 || frame.planeCount() < 3)
        return false;
    int needed[4] = {};
    if (av_image_fill_linesizes(needed, real, frame.width()) < 0) return false;
    for (int plane = 0; plane < 3; ++plane) {
        if (frame.bytesPerLine(plane) < needed[plane]) return false;
    }
    return true;
}

int sws_colorspace(const QVideoFrameFormat &format)
{
    using F = QVideoFrameFormat;
    switch (format.colorSpace()) {
    case F::ColorSpace_BT709:
        return SWS_CS_ITU709;
    case F::ColorSpace_BT2020:
        return SWS_CS_BT2020;
    case F::ColorSpace_BT601:
        return SWS_CS_ITU601;
    default: // untagged: HD sizes are BT.709 by convention
        return format.frameHeight() >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// swscale's SIMD converters write whole groups of 8 pixels and leave a row's last few pixels
// unconverted when the image's stride has no room for the rest of a group: rows are padded
// to 16 pixels. The buffer is 64-byte aligned for the same converters.
qsizetype padded_stride(int width)
{
    return qsizetype((width + 15) & ~15) * 4;
}

QImage padded_image(int width, int height)
{
    const qsizetype stride = padded_stride(width);
    void *data = qMallocAligned(size_t(stride) * size_t(height), 64);
    if (!data) return QImage();
    return QImage(
        static_cast<uchar *>(data), width, height, stride, QImage::Format_RGB32,
        [](void *buffer) { qFreeAligned(buffer); }, data);
}

} // namespace

FrameConverter::~FrameConverter()
{
    sws_freeContext(_context);
}

bool FrameConverter::convert(const QVideoFrame &source, QImage &image)
{
    if (!source.isValid()) return false;
    QVideoFrame frame(source); // shares the buffer; mapping it does not copy
    AVPixelFormat input = av_format(frame.pixelFormat());
    if (input == AV_PIX_FMT_NONE || frame.handleType() != QVideoFrame::NoHandle) {
        QImage converted = frame.toImage();
        if (converted.isNull()) return false;
        image = std::move(converted);
        return true;
    }
    const int width = frame.width();
    const int height = frame.height();
    if (width <= 0 || height <= 0 || !frame.map(QVideoFrame::ReadOnly)) return false;
    const QVideoFrameFormat format = frame.surfaceFormat();
    bool stream_full_range = _stream_full_range;
    if (_stream_format >= 0) {
        const AVPixelFormat real = without_range(AVPixelFormat(_stream_format), &stream_full_range);
        if (label_hides(frame, input, real)) input = real;
    }
    // The frame's own range wins; the stream's counts where the frame does not say.
    const bool full_range = format.colorRange() == QVideoFrameFormat::ColorRange_Full ||
                            (format.colorRange() == QVideoFrameFormat::ColorRange_Unknown &&
                             stream_full_range);
    _context = sws_getCachedContext(_context, width, height, input, width, height, AV_PIX_FMT_BGRA,
                                    SWS_POINT, nullptr, nullptr, nullptr);
    if (!_context) {
        frame.unmap();
        return false;
    }
    const int *coefficients = sws_getCoefficients(sws_colorspace(format));
    sws_setColorspaceDetails(_context, coefficients, full_range ? 1 : 0, coefficients, 1, 0,
                             1 << 16, 1 << 16);

    // BGRA in memory is QImage's Format_RGB32 (0xffRRGGBB) on little-endian machines. The
    // image's buffer is reused when nothing else holds it.
    if (image.size() != QSize(width, height) || image.format() != QImage::Format_RGB32 ||
        image.bytesPerLine() < padded_stride(width) || !image.isDetached())
        image = padded_image(width, height);
    if (image.isNull()) {
        frame.unmap();
        return false;
    }
    uchar *dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {int(image.bytesPerLine()), 0, 0, 0};

    std::array<const uchar *, 4> planes{};
    std::array<int, 4> strides{};
    for (int plane = 0; plane < frame.planeCount() && plane < 4; ++plane) {
        planes[plane] = frame.bits(plane);
        strides[plane] = frame.bytesPerLine(plane);
    }
    if (frame.pixelFormat() == QVideoFrameFormat::Format_YV12) { // V before U
        std::swap(planes[1], planes[2]);
        std::swap(strides[1], strides[2]);
    }
    const int rows = sws_scale(_context, planes.data(), strides.data(), 0, height, dst, dst_stride);
    frame.unmap();
    return rows == height;
}

void FrameConverter::set_stream_format(int pixel_format, bool full_range)
{
    _stream_format = pixel_format;
    _stream_full_range = full_range;
}

QImage frame_to_image(const QVideoFrame &frame)
{
    FrameConverter converter;
    QImage image;
    if (!converter.convert(frame, image)) return QImage();
    return image;
}
