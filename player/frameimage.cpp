#include "frameimage.h"

#include <libyuv/convert_argb.h>

namespace {

// libyuv's "ARGB" is B, G, R, A in memory: QImage::Format_RGB32 on little-endian machines.
const libyuv::YuvConstants *yuv_matrix(const QVideoFrameFormat &format)
{
    using F = QVideoFrameFormat;
    const bool full = format.colorRange() == F::ColorRange_Full;
    F::ColorSpace space = format.colorSpace();
    if (space == F::ColorSpace_Undefined) // untagged: HD sizes are BT.709 by convention
        space = format.frameHeight() >= 720 ? F::ColorSpace_BT709 : F::ColorSpace_BT601;
    switch (space) {
    case F::ColorSpace_BT709:
        return full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    case F::ColorSpace_BT2020:
        return full ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
    default:
        return full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
    }
}

bool converts_on_cpu(QVideoFrameFormat::PixelFormat format)
{
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
        return true;
    default:
        return false;
    }
}

} // namespace

bool frame_to_image(const QVideoFrame &source, QImage &image)
{
    if (!source.isValid())
        return false;
    QVideoFrame frame(source); // shares the buffer; mapping it does not copy
    const QVideoFrameFormat::PixelFormat format = frame.pixelFormat();
    if (!converts_on_cpu(format) || frame.handleType() != QVideoFrame::NoHandle) {
        QImage converted = frame.toImage();
        if (converted.isNull())
            return false;
        image = std::move(converted);
        return true;
    }
    if (!frame.map(QVideoFrame::ReadOnly))
        return false;
    const int width = frame.width();
    const int height = frame.height();
    if (image.size() != QSize(width, height) || image.format() != QImage::Format_RGB32)
        image = QImage(width, height, QImage::Format_RGB32);
    uchar *dst = image.bits(); // detaches when the image is shared
    const int dst_stride = int(image.bytesPerLine());
    int result = -1;
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YV12: {
        // YV12 stores the V plane before the U plane.
        const int u = format == QVideoFrameFormat::Format_YV12 ? 2 : 1;
        const int v = 3 - u;
        result = libyuv::I420ToARGBMatrix(frame.bits(0), frame.bytesPerLine(0), frame.bits(u),
                                          frame.bytesPerLine(u), frame.bits(v),
                                          frame.bytesPerLine(v), dst, dst_stride,
                                          yuv_matrix(frame.surfaceFormat()), width, height);
        break;
    }
    case QVideoFrameFormat::Format_NV12:
        result = libyuv::NV12ToARGBMatrix(frame.bits(0), frame.bytesPerLine(0), frame.bits(1),
                                          frame.bytesPerLine(1), dst, dst_stride,
                                          yuv_matrix(frame.surfaceFormat()), width, height);
        break;
    case QVideoFrameFormat::Format_NV21:
        result = libyuv::NV21ToARGBMatrix(frame.bits(0), frame.bytesPerLine(0), frame.bits(1),
                                          frame.bytesPerLine(1), dst, dst_stride,
                                          yuv_matrix(frame.surfaceFormat()), width, height);
        break;
    default:
        break;
    }
    frame.unmap();
    return result == 0;
}

QImage frame_to_image(const QVideoFrame &frame)
{
    QImage image;
    if (!frame_to_image(frame, image))
        return QImage();
    return image;
}
