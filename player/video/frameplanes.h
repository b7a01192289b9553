// What a decoded frame of Qt 6.4's FFmpeg backend really holds: its pixel format as FFmpeg
// names it (the backend labels some formats as others without converting them), its colour
// matrix and range, and where its planes are.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <array>

struct AVComponentDescriptor;

// The swscale name of a frame's pixel format; AV_PIX_FMT_NONE for those left to Qt.
AVPixelFormat av_format(QVideoFrameFormat::PixelFormat format);

// A YUV format the frame converter converts itself: three colour components (an alpha plane is
// left out) of 8 to 16 bits, in bytes or little-endian words.
bool own_yuv(AVPixelFormat format);

// Whether a component is stored in 16-bit words (else in bytes).
bool wide(const AVComponentDescriptor &component);

// swscale's colour space (SWS_CS_*) for a frame's colour matrix.
int sws_colorspace(const QVideoFrameFormat &format);

// A mapped frame, its planes and what they hold.
struct Planes
{
    AVPixelFormat format = AV_PIX_FMT_NONE;
    std::array<const uchar *, 4> data{};
    std::array<int, 4> stride{};
    bool full_range = false;
};

// Where a frame's planes are and what they really hold, for a mapped frame: Own for a YUV
// format read here (`planes` filled), Qt for one left to QVideoFrame::toImage(), Unsupported for
// one that can't be shown right. `stream_format` is the stream's AVPixelFormat (-1 unknown).
enum class Layout { Own, Qt, Unsupported };
Layout resolve(const QVideoFrame &frame, int stream_format, bool stream_full_range,
               Planes &planes);
