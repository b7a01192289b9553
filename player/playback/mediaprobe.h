// What a video file holds, read with FFmpeg before the player gets it.
#pragma once

#include <QSize>
#include <QString>

// The facts of a file's first video stream that the show needs and that Qt 6.4's FFmpeg backend
// does not pass on faithfully: it reports no length for Matroska and WebM files, labels frames
// of pixel formats it does not know (yuv444p and others) as yuv420p, and says nothing when a
// file holds no picture at all.
struct MediaInfo
{
    bool opened = false;     // FFmpeg could read the container
    bool has_video = false;  // a video stream is there
    int pixel_format = -1;   // the stream's AVPixelFormat (-1 unknown)
    bool full_range = false; // the stream says full ("JPEG") range
    QSize size;
    qint64 duration_us = 0;       // 0 when unknown
    qint64 frame_duration_us = 0; // one frame's nominal duration, 0 when unknown
    QString error;                // why it could not be read, when it could not
};

// Reads the container headers of the file at `path` (any file name: it is opened as a QFile,
// never handed to FFmpeg as a name). Never throws; a file FFmpeg cannot read gives opened
// false with the reason in `error`.
MediaInfo probe_media(const QString &path);
