/* What a frame of the program's own FFmpeg backend holds, as the backend tells it: the one
 * interface between the plugin (backend/patches/pixel-formats.patch, qffmpegvideobuffer.cpp)
 * and the player (player/video/framefacts.cpp), which resolves the function below from the
 * plugin file it loads. Plain C types only, so that both sides agree on the layout whatever
 * compiler built them.
 *
 * Qt 6.4 has no QVideoFrameFormat label for 4:4:4, for 4:2:2 deeper than 8 bits, nor for most
 * other formats FFmpeg's decoders give, and the backend hands those over under another format's
 * label; the frame's label alone cannot say what it holds. The numbers are FFmpeg's own enums
 * (AVPixelFormat, AVColorSpace, ...), of the libavutil the plugin was built with: the same as
 * the player's in a build of this project. */
#ifndef VORLUNE_FRAME_INFO_H
#define VORLUNE_FRAME_INFO_H

#define VORLUNE_FRAME_INFO_VERSION 1

struct VorluneFrameInfo
{
    int version;         /* VORLUNE_FRAME_INFO_VERSION, set by the caller */
    int pixel_format;    /* AVPixelFormat of the planes QVideoFrame::map() gives */
    int decoded_format;  /* AVPixelFormat the decoder gave (before a conversion to BGRA) */
    int colorspace;      /* AVColorSpace: the YUV matrix */
    int color_range;     /* AVColorRange */
    int color_primaries; /* AVColorPrimaries */
    int color_trc;       /* AVColorTransferCharacteristic */
    double max_cll;      /* content light level, MaxCLL, cd/m2 (0: not known) */
    double max_fall;     /* content light level, MaxFALL, cd/m2 (0: not known) */
    double mastering_max_luminance; /* mastering display's peak, cd/m2 (0: not known) */
    double mastering_min_luminance; /* mastering display's black, cd/m2 (0: not known) */
};

/* The plugin exports it as "vorlune_frame_info": fills `info` and returns 1 for a frame made by
 * this backend; returns 0 (nothing written) for any other frame, or another version. */
typedef int (*VorluneFrameInfoFunction)(const void *video_frame, struct VorluneFrameInfo *info);

#endif
