// Shared test fixtures: generated clips, child processes of the built programs, an own Xvfb.
#pragma once

#include "settings/json.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace testsupport {

// Folder of the built executables (the build tree's bin/, where media/ lies beside them).
QString bin_folder();
// A program's file name on this system: `name`, with ".exe" on Windows.
QString executable_name(const QString &name);
// The built launcher and standalone player.
QString launcher_executable();
QString player_executable();

// Makes an H.264 MP4 clip with ffmpeg (testsrc2 pattern, yuv420p, no audio), once per path.
// Returns false and prints ffmpeg's output on failure. On Windows, where the tests run under
// Wine and can't run the build machine's ffmpeg, copies the clip of that length, size and rate
// that the build made (tests/common/CMakeLists.txt), and fails for any other.
bool make_clip(const QString &path, double seconds, const QSize &size = QSize(320, 240),
               int fps = 25);
// Makes `path` with `ffmpeg -hide_banner -loglevel error ARGUMENTS -y PATH`, once per path
// (written beside it first, then renamed, so that a broken run leaves no file). Returns false
// and prints ffmpeg's output on failure.
bool run_ffmpeg(const QString &path, const QStringList &arguments);

// Makes `link` a symbolic link to `target`: QFile::link on Unix; on Windows a real symbolic link
// (CreateSymbolicLinkW), not the shortcut that QFile::link makes there. False when none was made:
// Windows without the privilege or developer mode, or Wine, whose CreateSymbolicLinkW reports
// success and makes nothing.
bool make_symlink(const QString &target, const QString &link);

// Holds a file open the way a reader on Windows may (a monitoring script, a virus scanner): for
// reading, sharing reading and writing but not deletion, so that replacing the file fails
// until it is let go. Other systems never refuse a rename over an open file: there holding()
// stays false.
class FileHolder
{
public:
    // Whether this system lets an open file refuse a rename.
    static bool supported();
    explicit FileHolder(const QString &path);
    ~FileHolder();
    FileHolder(const FileHolder &) = delete;
    FileHolder &operator=(const FileHolder &) = delete;
    bool holding() const { return _handle != nullptr; }
    void release();

private:
    void *_handle = nullptr;
};

// Reads a JSON file with the program's own reader (which keeps member order).
std::optional<JsonValue> read_json(const QString &path);
// Member names of a JSON object, in order.
QStringList keys_of(const JsonValue &object);
// A member of a JSON object, or a null value when there is none.
const JsonValue &member(const JsonValue &object, const QString &key);
// The integers of a JSON array (-1 for an element that is not one).
QList<qint64> integers(const JsonValue &array);
// A file's whole content (empty when it can't be read).
QByteArray read_file(const QString &path);
// The texts of the lines of runtime.log in `root`, without their time stamps.
QStringList runtime_log_texts(const QString &root);

// Writes `bytes` into the file at `path` as cp does: the same file, truncated and written anew.
bool write_in_place(const QString &path, const QByteArray &bytes);
// Writes `bytes` beside `path` and renames that file over it, as mv and sync tools do.
bool rename_over(const QString &path, const QByteArray &bytes);
// The show video the build ships (bin/media/veggshow.mp4).
QString shipped_video();

struct RunResult
{
    int exit_code = -1;
    bool finished = false; // false: killed at the time-out
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end (or kills it after timeout_ms) with the given environment.
RunResult run(const QString &program, const QStringList &arguments,
              const QProcessEnvironment &environment, int timeout_ms = 60000,
              const QString &working_folder = QString());

// The current environment with QT_QPA_PLATFORM=offscreen and LOCALAPPDATA set to `state`.
QProcessEnvironment offscreen_environment(const QString &state);
// Points a child process's temporary folder at `folder`: TMPDIR, and on Windows TMP and TEMP.
void set_temporary_folder(QProcessEnvironment &environment, const QString &folder);

// An installation folder made for a test: a copy of the built launcher (on Windows its starter
// and program library) and standalone player, with the given media/veggshow.mp4 and the build's
// own Qt plugins (copy_own_plugins); `frozen` adds an _internal folder, which then holds them.
bool make_installation(const QString &folder, const QString &video, bool frozen = false);
// Copies the build's own Qt plugins (bin/plugins: the program's FFmpeg backend) to where a copy
// of a built program in `folder` looks for them: `folder`/plugins, or `folder`/_internal/plugins
// when `frozen`.
bool copy_own_plugins(const QString &folder, bool frozen = false);
// The plugin file of the program's FFmpeg backend on this system ("libffmpegmediaplugin.so",
// "ffmpegmediaplugin.dll"), and a plugin of that name and key that cannot load: a library it
// needs is missing, as Media Foundation is for the Windows kit's plugin on Windows N.
QString backend_plugin_name();
QString broken_backend_plugin();

// An Xvfb server of the test's own, optionally with a window manager (openbox). Stops both
// when destroyed.
class XvfbServer
{
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    // Starts Xvfb with one screen of `size` (24-bit) and waits until it accepts clients, and
    // with `window_manager` until openbox manages the screen (false when either fails).
    bool start(const QSize &size = QSize(1920, 1080), bool window_manager = false);
    void stop();
    // True when openbox manages the screen; when it no longer does, warns with what openbox
    // said and starts it again (once). For a fixture's init(): a test that needs the window
    // manager must not run without one, nor blame the program for its absence.
    bool keep_window_manager();
    QString display() const { return _display; } // ":N"
    // The given environment with DISPLAY pointing here and QT_QPA_PLATFORM=xcb.
    QProcessEnvironment environment(QProcessEnvironment base) const;
    // Runs an X client (xdotool, xrandr, xwininfo ...) against this display.
    RunResult client(const QString &program, const QStringList &arguments,
                     int timeout_ms = 10000) const;

private:
    bool start_window_manager();
    bool window_manager_manages() const;

    QProcess _xvfb;
    QProcess _wm;
    QString _display;
};

} // namespace testsupport
