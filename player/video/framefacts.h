// What a decoded frame holds and how its colours are meant: told by the program's own FFmpeg
// backend for its frames, read from the frame's label (QVideoFrameFormat) for any other.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <QVideoFrame>

struct VorluneFrameInfo;

struct FrameFacts
{
    // The pixel format of the planes QVideoFrame::map() gives (AV_PIX_FMT_NONE: a label with
    // no FFmpeg counterpart, left to Qt), and what the decoder gave before a conversion.
    AVPixelFormat format = AV_PIX_FMT_NONE;
    AVPixelFormat decoded = AV_PIX_FMT_NONE;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    // HDR light levels in cd/m² (0: not known): the content's brightest pixel (MaxCLL), its
    // brightest frame average (MaxFALL), the mastering display's peak and black.
    double max_cll = 0;
    double max_fall = 0;
    double mastering_peak = 0;
    double mastering_black = 0;
    // Told by the backend that made the frame (else read from its label).
    bool from_backend = false;
};

// The function the program's FFmpeg backend exports ("vorlune_frame_info",
// backend/include/vorlune_frame_info.h); media/mediabackend resolves it from the plugin file it
// loads and hands it here before the first frame. Without it every frame is taken as labelled.
using FrameInfoFunction = int (*)(const void *video_frame, VorluneFrameInfo *info);
void set_frame_info_function(FrameInfoFunction function);
FrameInfoFunction frame_info_function();

// The facts of `frame` (mapped or not).
FrameFacts frame_facts(const QVideoFrame &frame);

// The FFmpeg pixel format a QVideoFrameFormat label stands for (AV_PIX_FMT_NONE for those left
// to Qt). YV12 is I420 with the chroma planes swapped (the caller swaps them).
AVPixelFormat av_format(QVideoFrameFormat::PixelFormat format);
