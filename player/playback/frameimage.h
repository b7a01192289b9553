// Decoded video frames to images: YUV through FFmpeg's swscale with the frame's colour matrix.
#pragma once

#include <QImage>
#include <QVideoFrame>

struct SwsContext;

// Converts valid frames into Format_RGB32 images on the CPU. Planar and semi-planar YUV (and
// packed 4:2:2) go through swscale with the frame's colour matrix (BT.601, BT.709, BT.2020)
// and range; any other pixel format falls back to QVideoFrame::toImage(). The converter keeps
// its swscale context between frames of the same size and format.
class FrameConverter
{
public:
    FrameConverter() = default;
    ~FrameConverter();
    FrameConverter(const FrameConverter &) = delete;
    FrameConverter &operator=(const FrameConverter &) = delete;

    // Converts into `image`, reusing its buffer when its size already matches and nothing else
    // shares it. Returns false, leaving `image` as it was, for an invalid frame or one that
    // can't be read.
    bool convert(const QVideoFrame &frame, QImage &image);

    // What the stream really holds (an AVPixelFormat, -1 unknown, and whether it is full
    // range), from the file itself. Qt 6.4's FFmpeg backend labels frames of the planar YUV
    // formats it does not know (yuv444p, yuv440p, yuv411p ...) as yuv420p without converting
    // them; with the stream's format known, such frames are read as what they are. A frame
    // whose planes do not fit the stream's format is taken as labelled.
    void set_stream_format(int pixel_format, bool full_range);

private:
    SwsContext *_context = nullptr;
    int _stream_format = -1;
    bool _stream_full_range = false;
};

// A one-off conversion into a new image (null when the frame can't be converted).
QImage frame_to_image(const QVideoFrame &frame);
