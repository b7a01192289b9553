// What a video file holds, read with FFmpeg before the player gets it.
#pragma once

#include "video/streamlook.h"

#include <QSize>
#include <QString>

// The facts of a file's first video stream that the show needs and that Qt 6.4's FFmpeg backend
// does not pass on faithfully: it reports no length for Matroska and WebM files, labels frames
// of pixel formats it does not know (yuv444p and others) as yuv420p, hands over the stream's
// own timestamps (which need not start at 0), ignores the display matrix and the pixel aspect,
// and says nothing when a file holds no picture at all.
struct MediaInfo
{
    bool opened = false;     // FFmpeg could read the container
    bool has_video = false;  // a video stream is there
    bool decodable = false;  // this build of FFmpeg has a decoder for it
    QString codec;           // the codec's short name ("h264", "prores")
    int pixel_format = -1;   // the stream's AVPixelFormat (-1 unknown)
    bool full_range = false; // the stream says full ("JPEG") range
    QSize size;                  // as stored (before rotation and pixel aspect)
    int rotation = 0;            // clockwise turn of the picture for display: 0, 90, 180 or 270
    int sample_aspect_num = 1;   // the width of one stored pixel to its height (1:1 unknown)
    int sample_aspect_den = 1;
    qint64 start_us = 0;          // the timestamp of the first frame
    qint64 duration_us = 0;       // from the first frame to the end; 0 when unknown
    qint64 frame_duration_us = 0; // one frame's nominal duration, 0 when unknown
    QString error;                // why it could not be read, when it could not

    // The picture's size as it is meant to be seen: the pixel aspect applied to the stored
    // width, then turned by the rotation. Square pixels and no rotation give `size`.
    QSize display_size() const;
    // What the frames of the stream do not say themselves.
    StreamLook look() const;
};


// Reads the container headers of the file at `path` (any file name: it is opened as a QFile,
// never handed to FFmpeg as a name). Never throws; a file FFmpeg cannot read gives opened
// false with the reason in `error`.
MediaInfo probe_media(const QString &path);
