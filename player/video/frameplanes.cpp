#include "video/frameplanes.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <utility>

namespace {

// What the backend labels a stream's format when it hands it over unchanged: the formats it
// knows by their own label, every other RGB format as RGBA8888, every other format deeper than
// 8 bits as P016 and the rest as YUV420P (and it never converts them).
QVideoFrameFormat::PixelFormat backend_label(AVPixelFormat format)
{
    using F = QVideoFrameFormat;
    static const std::pair<AVPixelFormat, F::PixelFormat> known[] = {
        {AV_PIX_FMT_ARGB, F::Format_ARGB8888},       {AV_PIX_FMT_0RGB, F::Format_XRGB8888},
        {AV_PIX_FMT_BGRA, F::Format_BGRA8888},       {AV_PIX_FMT_BGR0, F::Format_BGRX8888},
        {AV_PIX_FMT_ABGR, F::Format_ABGR8888},       {AV_PIX_FMT_0BGR, F::Format_XBGR8888},
        {AV_PIX_FMT_RGBA, F::Format_RGBA8888},       {AV_PIX_FMT_RGB0, F::Format_RGBX8888},
        {AV_PIX_FMT_YUV422P, F::Format_YUV422P},     {AV_PIX_FMT_YUV420P, F::Format_YUV420P},
        {AV_PIX_FMT_YUV420P10, F::Format_YUV420P10}, {AV_PIX_FMT_UYVY422, F::Format_UYVY},
        {AV_PIX_FMT_YUYV422, F::Format_YUYV},        {AV_PIX_FMT_NV12, F::Format_NV12},
        {AV_PIX_FMT_NV21, F::Format_NV21},           {AV_PIX_FMT_GRAY8, F::Format_Y8},
        {AV_PIX_FMT_GRAY16, F::Format_Y16},          {AV_PIX_FMT_P010, F::Format_P010},
        {AV_PIX_FMT_P016, F::Format_P016},
    };
    for (const auto &[av, qt] : known) {
        if (av == format) return qt;
    }
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor) return F::Format_Invalid;
    if (descriptor->flags & AV_PIX_FMT_FLAG_RGB) return F::Format_RGBA8888;
    return descriptor->comp[0].depth > 8 ? F::Format_P016 : F::Format_YUV420P;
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

// The AVPixelFormat a frame's label stands for in the backend (AV_PIX_FMT_NONE for labels it
// never gives).
AVPixelFormat labelled_as(QVideoFrameFormat::PixelFormat label)
{
    static const AVPixelFormat known[] = {
        AV_PIX_FMT_ARGB,    AV_PIX_FMT_0RGB,    AV_PIX_FMT_BGRA,      AV_PIX_FMT_BGR0,
        AV_PIX_FMT_ABGR,    AV_PIX_FMT_0BGR,    AV_PIX_FMT_RGBA,      AV_PIX_FMT_RGB0,
        AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10, AV_PIX_FMT_UYVY422,
        AV_PIX_FMT_YUYV422, AV_PIX_FMT_NV12,    AV_PIX_FMT_NV21,      AV_PIX_FMT_GRAY8,
        AV_PIX_FMT_GRAY16,  AV_PIX_FMT_P010,    AV_PIX_FMT_P016};
    for (const AVPixelFormat format : known) {
        if (backend_label(format) == label) return format;
    }
    return AV_PIX_FMT_NONE;
}

// Whether a frame labelled `label` may really hold the 8-bit stream format `real`: the backend
// labels every 8-bit planar YUV format it does not know as yuv420p, and the frame's planes
// must be wide enough for `real`.
bool label_hides(const QVideoFrame &frame, AVPixelFormat label, AVPixelFormat real)
{
    if (label != AV_PIX_FMT_YUV420P || real == AV_PIX_FMT_YUV420P) return false;
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(real);
    if (!descriptor || (descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) ||
        !(descriptor->flags & AV_PIX_FMT_FLAG_PLANAR) || descriptor->comp[0].depth != 8 ||
        av_pix_fmt_count_planes(real) < 3 || frame.planeCount() < 3)
        return false;
    int needed[4] = {};
    if (av_image_fill_linesizes(needed, real, frame.width()) < 0) return false;
    for (int plane = 0; plane < 3; ++plane) {
        if (frame.bytesPerLine(plane) < needed[plane]) return false;
    }
    return true;
}

// The decoded picture behind a frame of Qt 6.4's FFmpeg backend. For the deeper formats it
// labels P016 the backend maps only two of the three planes (its P016 has two), so the third
// is read from the decoder's own frame, which the backend's buffer holds: its video buffer
// keeps, after the base class's members (a virtual table, the handle type, a QRhi pointer), the
// label and then the AVFrame. Nothing is taken from there unless it is exactly what the
// mapping shows: the label, the first two planes' addresses and strides, and the size.
const AVFrame *backend_frame(const QVideoFrame &frame)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 4, 0) && QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    struct BackendBuffer
    {
        void *vtable;
        int handle_type;
        void *rhi;
        int pixel_format;
        AVFrame *frame;
    };
    const auto *buffer = reinterpret_cast<const BackendBuffer *>(frame.videoBuffer());
    if (!buffer || buffer->handle_type != int(QVideoFrame::NoHandle) || buffer->rhi ||
        buffer->pixel_format != int(frame.pixelFormat()) || !buffer->frame ||
        reinterpret_cast<quintptr>(buffer->frame) % alignof(AVFrame) != 0)
        return nullptr;
    const AVFrame *decoded = buffer->frame;
    if (decoded->width != frame.width() || decoded->height != frame.height() ||
        frame.planeCount() < 2 || decoded->data[0] != frame.bits(0) ||
        decoded->data[1] != frame.bits(1) || decoded->linesize[0] != frame.bytesPerLine(0) ||
        decoded->linesize[1] != frame.bytesPerLine(1))
        return nullptr;
    return decoded;
#else
    Q_UNUSED(frame);
    return nullptr;
#endif
}

} // namespace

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

// A YUV format this file converts itself: three colour components (an alpha plane is left
// out) of 8 to 16 bits, in bytes or little-endian words.
bool own_yuv(AVPixelFormat format)
{
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor || descriptor->nb_components < 3 ||
        (descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                              AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                              AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BE)))
        return false;
    for (int c = 0; c < 3; ++c) {
        if (descriptor->comp[c].depth < 8 || descriptor->comp[c].depth > 16) return false;
    }
    return true;
}

// Whether a component is stored in 16-bit words (else in bytes).
bool wide(const AVComponentDescriptor &component)
{
    return component.depth + component.shift > 8;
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

Layout resolve(const QVideoFrame &frame, int stream_format, bool stream_full_range,
               Planes &planes)
{
    const QVideoFrameFormat format = frame.surfaceFormat();
    AVPixelFormat input = av_format(frame.pixelFormat());
    for (int plane = 0; plane < frame.planeCount() && plane < 4; ++plane) {
        planes.data[plane] = frame.bits(plane);
        planes.stride[plane] = frame.bytesPerLine(plane);
    }
    if (frame.pixelFormat() == QVideoFrameFormat::Format_YV12) { // V before U
        std::swap(planes.data[1], planes.data[2]);
        std::swap(planes.stride[1], planes.stride[2]);
    }
    bool full_range = stream_full_range;
    if (stream_format >= 0) {
        const AVPixelFormat stream = AVPixelFormat(stream_format);
        const AVPixelFormat real = without_range(stream, &full_range);
        // A stream the backend hands over under another format's label, unconverted.
        if (backend_label(stream) == frame.pixelFormat() &&
            labelled_as(frame.pixelFormat()) != real) {
            if (label_hides(frame, input, real)) {
                input = real;
            } else if (frame.pixelFormat() == QVideoFrameFormat::Format_P016 && own_yuv(real)) {
                const AVFrame *decoded = backend_frame(frame);
                if (!decoded || decoded->format != stream) return Layout::Unsupported;
                for (int plane = 0; plane < 4; ++plane) {
                    planes.data[size_t(plane)] = decoded->data[plane];
                    planes.stride[size_t(plane)] = decoded->linesize[plane];
                }
                input = real;
            } else {
                return Layout::Unsupported;
            }
        }
    }
    // The frame's own range wins; the stream's counts where the frame does not say.
    planes.full_range = format.colorRange() == QVideoFrameFormat::ColorRange_Full ||
                        (format.colorRange() == QVideoFrameFormat::ColorRange_Unknown &&
                         full_range);
    planes.format = input;
    if (input == AV_PIX_FMT_NONE) return Layout::Qt;
    return Layout::Own;
}
