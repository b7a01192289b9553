// Where a decoded frame's planes are and what they hold, for the frame converter: the facts the
// frame carries (video/framefacts.h) applied to its mapping.
#pragma once

#include "video/framefacts.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <QSize>
#include <QVideoFrame>

#include <array>

struct AVComponentDescriptor;

// A YUV format the frame converter converts itself: three colour components (an alpha plane is
// left out) of 8 to 16 bits, in bytes or little-endian words.
bool own_yuv(AVPixelFormat format);

// A packed RGB format of four bytes a pixel (one of them alpha or unused) that the frame
// converter reads itself.
bool packed_rgb(AVPixelFormat format);

// Whether a component is stored in 16-bit words (else in bytes).
bool wide(const AVComponentDescriptor &component);

// swscale's colour space (SWS_CS_*) for a frame's YUV matrix; an untagged one is guessed by the
// frame's size as players guess it: BT.709 when the frame is 1280 or more wide or more than 576
// high, else BT.601.
int sws_colorspace(AVColorSpace matrix, const QSize &size);

// A mapped frame, its planes and what they hold.
struct Planes
{
    AVPixelFormat format = AV_PIX_FMT_NONE;
    std::array<const uchar *, 4> data{};
    std::array<int, 4> stride{};
    bool full_range = false;
    // BGRA whose fourth byte is 0xff already (swscale's output from a format without alpha):
    // read without making it opaque.
    bool opaque = false;
};

// Where a mapped frame's planes are and what they hold: Own for a format read here (`planes`
// filled), Qt for a label left to QVideoFrame::toImage(), Unsupported for a frame that can't be
// shown right (a format of the backend read neither here nor by Qt, or a mapping without every
// plane its format has). `stream_full_range`: the stream says full range, which counts where
// the frame does not say its range.
enum class Layout { Own, Qt, Unsupported };
Layout resolve(const QVideoFrame &frame, const FrameFacts &facts, bool stream_full_range,
               Planes &planes);
