// The choice of Qt's multimedia backend, made before the first media object exists.
#pragma once

// Selects Qt's FFmpeg backend, the one the package ships. Qt 6.4 on Linux would otherwise
// prefer GStreamer wherever its plugin is installed, and the show must decode the same way in
// a build tree, a test and the package. Call before the first QMediaPlayer is created.
void choose_media_backend();
