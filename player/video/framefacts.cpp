#include "video/framefacts.h"

#include "vorlune_frame_info.h"

#include <QVideoFrameFormat>

#include <atomic>
#include <utility>

namespace {

std::atomic<FrameInfoFunction> g_frame_info{nullptr};

AVColorSpace matrix_of(QVideoFrameFormat::ColorSpace space)
{
    using F = QVideoFrameFormat;
    switch (space) {
    case F::ColorSpace_BT601:
        return AVCOL_SPC_SMPTE170M;
    case F::ColorSpace_BT709:
        return AVCOL_SPC_BT709;
    case F::ColorSpace_BT2020:
        return AVCOL_SPC_BT2020_NCL;
    case F::ColorSpace_AdobeRgb:
        return AVCOL_SPC_RGB;
    default:
        return AVCOL_SPC_UNSPECIFIED;
    }
}

AVColorRange range_of(QVideoFrameFormat::ColorRange range)
{
    switch (range) {
    case QVideoFrameFormat::ColorRange_Video:
        return AVCOL_RANGE_MPEG;
    case QVideoFrameFormat::ColorRange_Full:
        return AVCOL_RANGE_JPEG;
    default:
        return AVCOL_RANGE_UNSPECIFIED;
    }
}

AVColorTransferCharacteristic transfer_of(QVideoFrameFormat::ColorTransfer transfer)
{
    using F = QVideoFrameFormat;
    switch (transfer) {
    case F::ColorTransfer_BT709:
        return AVCOL_TRC_BT709;
    case F::ColorTransfer_BT601:
        return AVCOL_TRC_SMPTE170M;
    case F::ColorTransfer_Linear:
        return AVCOL_TRC_LINEAR;
    case F::ColorTransfer_Gamma22:
        return AVCOL_TRC_GAMMA22;
    case F::ColorTransfer_Gamma28:
        return AVCOL_TRC_GAMMA28;
    case F::ColorTransfer_ST2084:
        return AVCOL_TRC_SMPTE2084;
    case F::ColorTransfer_STD_B67:
        return AVCOL_TRC_ARIB_STD_B67;
    default:
        return AVCOL_TRC_UNSPECIFIED;
    }
}

} // namespace

void set_frame_info_function(FrameInfoFunction function)
{
    g_frame_info.store(function);
}

FrameInfoFunction frame_info_function()
{
    return g_frame_info.load();
}

AVPixelFormat av_format(QVideoFrameFormat::PixelFormat format)
{
    using F = QVideoFrameFormat;
    static const std::pair<F::PixelFormat, AVPixelFormat> formats[] = {
        {F::Format_YUV420P, AV_PIX_FMT_YUV420P},
        {F::Format_YV12, AV_PIX_FMT_YUV420P},
        {F::Format_YUV422P, AV_PIX_FMT_YUV422P},
        {F::Format_YUV420P10, AV_PIX_FMT_YUV420P10LE},
        {F::Format_NV12, AV_PIX_FMT_NV12},
        {F::Format_NV21, AV_PIX_FMT_NV21},
        {F::Format_P010, AV_PIX_FMT_P010LE},
        {F::Format_P016, AV_PIX_FMT_P016LE},
        {F::Format_UYVY, AV_PIX_FMT_UYVY422},
        {F::Format_YUYV, AV_PIX_FMT_YUYV422},
        // Packed RGB: in memory, byte by byte (Qt's ARGB8888 is A, R, G, B in memory).
        {F::Format_ARGB8888, AV_PIX_FMT_ARGB},
        {F::Format_XRGB8888, AV_PIX_FMT_0RGB},
        {F::Format_BGRA8888, AV_PIX_FMT_BGRA},
        {F::Format_BGRX8888, AV_PIX_FMT_BGR0},
        {F::Format_ABGR8888, AV_PIX_FMT_ABGR},
        {F::Format_XBGR8888, AV_PIX_FMT_0BGR},
        {F::Format_RGBA8888, AV_PIX_FMT_RGBA},
        {F::Format_RGBX8888, AV_PIX_FMT_RGB0},
    };
    for (const auto &[qt, av] : formats) {
        if (qt == format) return av;
    }
    return AV_PIX_FMT_NONE;
}

FrameFacts frame_facts(const QVideoFrame &frame)
{
    FrameFacts facts;
    if (const FrameInfoFunction function = g_frame_info.load()) {
        VorluneFrameInfo info{};
        info.version = VORLUNE_FRAME_INFO_VERSION;
        if (function(&frame, &info)) {
            facts.format = AVPixelFormat(info.pixel_format);
            facts.decoded = AVPixelFormat(info.decoded_format);
            facts.matrix = AVColorSpace(info.colorspace);
            facts.range = AVColorRange(info.color_range);
            facts.primaries = AVColorPrimaries(info.color_primaries);
            facts.transfer = AVColorTransferCharacteristic(info.color_trc);
            facts.max_cll = info.max_cll;
            facts.max_fall = info.max_fall;
            facts.mastering_peak = info.mastering_max_luminance;
            facts.mastering_black = info.mastering_min_luminance;
            facts.from_backend = true;
            return facts;
        }
    }
    const QVideoFrameFormat format = frame.surfaceFormat();
    facts.format = facts.decoded = av_format(format.pixelFormat());
    facts.matrix = matrix_of(format.colorSpace());
    facts.range = range_of(format.colorRange());
    facts.transfer = transfer_of(format.colorTransfer());
    if (format.maxLuminance() > 0) facts.mastering_peak = format.maxLuminance();
    return facts;
}
