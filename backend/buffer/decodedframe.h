// A decoded AVFrame made into a QVideoFrame exactly as the program's FFmpeg backend makes it
// (the patched QFFmpegVideoBuffer, its label and colour facts), for tests and benchmarks that
// feed the frame converter without playing a file.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <QVideoFrame>

// Takes `frame` (a software frame; freed with the QVideoFrame). Also makes the converter ask
// this buffer's vorlune_frame_info(), as the player asks the plugin's.
QVideoFrame decoded_frame(AVFrame *frame);
