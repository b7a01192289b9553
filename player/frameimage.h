// Decoded video frames to images: planar YUV through libyuv's SIMD converters, the rest via Qt.
#pragma once

#include <QImage>
#include <QVideoFrame>

// Converts a valid frame into `image` (Format_RGB32), reusing the image's buffer when its size
// already matches and nothing else shares it. YUV 4:2:0 frames (I420, YV12, NV12, NV21) are
// converted on the CPU with the frame's colour matrix and range; other pixel formats fall back
// to QVideoFrame::toImage(). Returns false, leaving `image` as it was, for an invalid frame or
// one that can't be read.
bool frame_to_image(const QVideoFrame &frame, QImage &image);

// The same, into a new image (null when the frame can't be converted).
QImage frame_to_image(const QVideoFrame &frame);
