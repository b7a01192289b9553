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

private:
    SwsContext *_context = nullptr;
};

// A one-off conversion into a new image (null when the frame can't be converted).
QImage frame_to_image(const QVideoFrame &frame);
