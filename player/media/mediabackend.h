// The choice of Qt's multimedia backend, made before the first media object exists.
#pragma once

#include <QString>

class QMediaPlayer;
class QObject;
class QVideoSink;

// Selects Qt's FFmpeg backend, the one the package ships, unless the environment already
// names one in QT_MEDIA_BACKEND (a test that needs another backend says so there). Qt 6.4 on
// Linux would otherwise prefer GStreamer wherever its plugin is installed, and the show must
// decode the same way in a build tree, a test and the package. Also puts the program's own
// plugin folder first in Qt's plugin search, so that Qt finds the program's own build of the
// FFmpeg backend (backend/) before the system's or one in QT_PLUGIN_PATH: _internal/plugins in
// the installation folder, plugins/ beside the executable in a build tree. Qt reads both when
// the first media object is created; later calls change nothing. Needs the application object.
void choose_media_backend();

// A media player and a video sink on the chosen backend: every media object of the program is
// made here, so that the choice holds without each caller remembering it.
QMediaPlayer *new_media_player(QObject *parent);
QVideoSink *new_video_sink(QObject *parent);

// What the backend check found: the FFmpeg backend's plugin that Qt takes (the first with the
// key "ffmpeg" along its plugin folders), loaded for real as Qt will load it.
struct MediaBackendCheck
{
    bool loaded = false;
    QString plugin; // its file; empty when there is none
    QString reason; // why it did not load
};

// Finds the plugin Qt will take and loads it. Qt 6.4 ends the program with a fatal error when
// the first media object is created without a backend, or with one that cannot load (on
// Windows, a plugin whose DLLs are missing), so a caller that must report instead checks this
// first. Calls choose_media_backend(). Needs the application object.
MediaBackendCheck check_media_backend();
bool media_backend_available();

// The error text (for the screen and runtime.log) of a show without a backend that loads:
// none found, or the plugin that failed to load and why, from a new check.
QString no_media_backend_text();
// The same for a self-test's report.
QString no_media_backend_report_text();

// Silences what Qt 6.4's FFmpeg backend and FFmpeg print on every start while they look for
// hardware decoders (">>>> listing codecs", "Checking HW acceleration ...", VDPAU, VAAPI and
// CUDA probing), so that the program's own lines stand out. Warnings and real errors stay, and
// QT_LOGGING_RULES can still switch the backend's debug lines on. Call before the application
// object exists.
void quiet_media_backend();
