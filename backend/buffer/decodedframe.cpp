#include "decodedframe.h"

#include "qffmpegvideobuffer_p.h"
#include "video/framefacts.h"

extern "C" int vorlune_frame_info(const void *video_frame, VorluneFrameInfo *info);

QVideoFrame decoded_frame(AVFrame *frame)
{
    set_frame_info_function(&vorlune_frame_info);
    // As VideoRenderer::loop makes a frame of the decoder's.
    auto *buffer = new QFFmpegVideoBuffer(QFFmpeg::AVFrameUPtr(frame));
    QVideoFrameFormat format(buffer->size(), buffer->pixelFormat());
    format.setColorSpace(buffer->colorSpace());
    format.setColorTransfer(buffer->colorTransfer());
    format.setColorRange(buffer->colorRange());
    format.setMaxLuminance(buffer->maxNits());
    return QVideoFrame(buffer, format);
}
