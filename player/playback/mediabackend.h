// The choice of Qt's multimedia backend, made before the first media object exists.
#pragma once

#include <QString>

class QMediaPlayer;
class QObject;
class QVideoSink;

// Selects Qt's FFmpeg backend, the one the package ships, unless the environment already
// names one in QT_MEDIA_BACKEND (a test that needs another backend says so there). Qt 6.4 on
// Linux would otherwise prefer GStreamer wherever its plugin is installed, and the show must
// decode the same way in a build tree, a test and the package. Qt reads the choice when the
// first media object is created; later calls change nothing.
void choose_media_backend();

// A media player and a video sink on the chosen backend: every media object of the program is
// made here, so that the choice holds without each caller remembering it.
QMediaPlayer *new_media_player(QObject *parent);
QVideoSink *new_video_sink(QObject *parent);

// Whether Qt can find the FFmpeg backend's plugin in its plugin folders. Qt 6.4 ends the
// program with a fatal error when the first media object is created without a backend, so a
// caller that must report instead checks this first. Needs the application object.
bool media_backend_available();

// The error text of a show that finds no multimedia backend.
QString no_media_backend_text();

// Silences what Qt 6.4's FFmpeg backend and FFmpeg print on every start while they look for
// hardware decoders (">>>> listing codecs", "Checking HW acceleration ...", VDPAU, VAAPI and
// CUDA probing), so that the program's own lines stand out. Warnings and real errors stay, and
// QT_LOGGING_RULES can still switch the backend's debug lines on. Call before the application
// object exists.
void quiet_media_backend();
