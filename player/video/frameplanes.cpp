#include "video/frameplanes.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <utility>

namespace {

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

} // namespace

bool own_yuv(AVPixelFormat format)
{
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor || descriptor->nb_components < 3 ||
        (descriptor->flags &
         (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
          AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BE)))
        return false;
    for (int c = 0; c < 3; ++c) {
        const AVComponentDescriptor &component = descriptor->comp[c];
        if (component.depth < 8 || component.depth + component.shift > 16) return false;
    }
    return true;
}

bool packed_rgb(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_BGR0:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_RGB0:
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_0RGB:
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_0BGR:
        return true;
    default:
        return false;
    }
}

bool wide(const AVComponentDescriptor &component)
{
    return component.depth + component.shift > 8;
}

int sws_colorspace(AVColorSpace matrix, const QSize &size)
{
    switch (matrix) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    default: // untagged: HD sizes are BT.709 by convention, SD (up to 576 lines) BT.601
        return size.width() >= 1280 || size.height() > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

Layout resolve(const QVideoFrame &frame, const FrameFacts &facts, bool stream_full_range,
               Planes &planes)
{
    bool full_range = false;
    const AVPixelFormat format = without_range(facts.format, &full_range);
    if (!own_yuv(format) && !packed_rgb(format))
        return facts.from_backend ? Layout::Unsupported : Layout::Qt;
    // Every plane the format has must be mapped: a frame whose mapping gives fewer (Qt 6.4's
    // backend mapped two planes of the formats it labelled P016, and two of a palette it
    // labelled YUV420P) can't be read, here nor by Qt.
    const int count = av_pix_fmt_count_planes(format);
    for (int plane = 0; plane < count && plane < 4; ++plane) {
        planes.data[size_t(plane)] = frame.bits(plane);
        planes.stride[size_t(plane)] = frame.bytesPerLine(plane);
        if (!planes.data[size_t(plane)] || planes.stride[size_t(plane)] <= 0)
            return Layout::Unsupported;
    }
    if (frame.pixelFormat() == QVideoFrameFormat::Format_YV12 && !facts.from_backend) {
        std::swap(planes.data[1], planes.data[2]); // V before U
        std::swap(planes.stride[1], planes.stride[2]);
    }
    // The frame's own range wins; the stream's counts where the frame does not say.
    planes.full_range = full_range || facts.range == AVCOL_RANGE_JPEG ||
                        (facts.range == AVCOL_RANGE_UNSPECIFIED && stream_full_range);
    planes.format = format;
    // What the backend converted to BGRA from a format without alpha: swscale wrote 0xff.
    const AVPixFmtDescriptor *decoded = av_pix_fmt_desc_get(facts.decoded);
    planes.opaque = facts.from_backend && format == AV_PIX_FMT_BGRA &&
                    facts.decoded != AV_PIX_FMT_BGRA && decoded &&
                    !(decoded->flags & AV_PIX_FMT_FLAG_ALPHA);
    return Layout::Own;
}
