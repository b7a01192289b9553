// The choice of Qt's multimedia backend, made before the first media object exists.
#pragma once

// Selects Qt's FFmpeg backend, the one the package ships. Qt 6.4 on Linux would otherwise
// prefer GStreamer wherever its plugin is installed, and the show must decode the same way in
// a build tree, a test and the package. Call before the first QMediaPlayer is created.
void choose_media_backend();

// Whether Qt can find the FFmpeg backend's plugin in its plugin folders. Qt 6.4 ends the
// program with a fatal error when the first media object is created without a backend, so a
// caller that must report instead checks this first. Needs the application object.
bool media_backend_available();
