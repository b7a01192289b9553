#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace testsupport {

QString bin_folder()
{
    const QString configured = qEnvironmentVariable("VORLUNE_BIN");
    return configured.isEmpty() ? QStringLiteral(VORLUNE_DEFAULT_BIN) : configured;
}

QString executable_name(const QString &name)
{
#ifdef Q_OS_WIN
    return name + QStringLiteral(".exe");
#else
    return name;
#endif
}

QString launcher_executable()
{
    return QDir(bin_folder()).filePath(executable_name(QStringLiteral("Vorlune")));
}

QString player_executable()
{
    return QDir(bin_folder()).filePath(executable_name(QStringLiteral("edderkopper_avspiller")));
}

bool make_clip(const QString &path, double seconds, const QSize &size, int fps)
{
#ifdef VORLUNE_BUILD_CLIPS
    if (QFileInfo(path).isFile()) return true;
    const QString made = QDir(QStringLiteral(VORLUNE_BUILD_CLIPS))
                             .filePath(QStringLiteral("testsrc2-%1x%2-%3fps-%4s.mp4")
                                           .arg(size.width())
                                           .arg(size.height())
                                           .arg(fps)
                                           .arg(QString::number(seconds)));
    if (!QFileInfo(made).isFile()) {
        std::fprintf(stderr, "no clip %s: add it to the clips of tests/common/CMakeLists.txt\n",
                     qPrintable(made));
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    return QFile::copy(made, path);
#else
    const QString source =
        QStringLiteral("testsrc2=size=%1x%2:rate=%3").arg(size.width()).arg(size.height()).arg(fps);
    return run_ffmpeg(
        path, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
               QStringLiteral("-t"), QString::number(seconds), QStringLiteral("-c:v"),
               QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
               QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-an")});
#endif
}

bool make_symlink(const QString &target, const QString &link)
{
#ifdef Q_OS_WIN
    const DWORD folder = QFileInfo(target).isDir() ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    CreateSymbolicLinkW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(link).utf16()),
                        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(target).utf16()),
                        folder | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    return QFileInfo(link).isSymbolicLink();
#else
    return QFile::link(target, link);
#endif
}

bool run_ffmpeg(const QString &path, const QStringList &arguments)
{
    if (QFileInfo(path).isFile()) return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The part file keeps the extension: ffmpeg picks the container by it.
    const QString part =
        QFileInfo(path).dir().filePath(QStringLiteral("part-") + QFileInfo(path).fileName());
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                             QStringLiteral("error")} +
                     arguments + QStringList{QStringLiteral("-y"), part});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed for %s: %s\n", qPrintable(path),
                     ffmpeg.readAll().constData());
        QFile::remove(part);
        return false;
    }
    return QFile::rename(part, path);
}

std::optional<JsonValue> read_json(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return parse_json(file.readAll());
}

QStringList keys_of(const JsonValue &object)
{
    QStringList keys;
    for (const auto &member : object.members())
        keys.append(member.first);
    return keys;
}

const JsonValue &member(const JsonValue &object, const QString &key)
{
    static const JsonValue missing;
    const JsonValue *value = object.find(key);
    return value ? *value : missing;
}

QList<qint64> integers(const JsonValue &array)
{
    QList<qint64> result;
    for (const JsonValue &element : array.elements())
        result.append(element.is_integer() ? element.to_integer() : -1);
    return result;
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList runtime_log_texts(const QString &root)
{
    // Lines end in CR LF on Windows.
    QStringList lines =
        QString::fromUtf8(read_file(QDir(root).filePath(QStringLiteral("runtime.log"))))
            .split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.section(QLatin1Char(' '), 1);
    return lines;
}

bool write_in_place(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

bool rename_over(const QString &path, const QByteArray &bytes)
{
    const QString fresh = path + QStringLiteral(".part");
    QFile::remove(fresh);
    if (!write_in_place(fresh, bytes)) return false;
    return std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) ==
           0;
}

QString shipped_video()
{
    return QDir(bin_folder()).filePath(QStringLiteral("media/veggshow.mp4"));
}

RunResult run(const QString &program, const QStringList &arguments,
              const QProcessEnvironment &environment, int timeout_ms, const QString &working_folder)
{
    RunResult result;
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!working_folder.isEmpty()) process.setWorkingDirectory(working_folder);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        // Name the program: a tool missing from the machine must show in the test's log.
        result.err =
            QStringLiteral("cannot start %1: %2").arg(program, process.errorString()).toUtf8();
        static QSet<QString> named; // once per program: a test may retry it in a loop
        if (!named.contains(program)) {
            named.insert(program);
            qWarning("%s", result.err.constData());
        }
        return result;
    }
    result.finished = process.waitForFinished(timeout_ms);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QProcessEnvironment offscreen_environment(const QString &state)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LOCALAPPDATA"), state);
    return environment;
}

void set_temporary_folder(QProcessEnvironment &environment, const QString &folder)
{
    environment.insert(QStringLiteral("TMPDIR"), folder);
#ifdef Q_OS_WIN
    environment.insert(QStringLiteral("TMP"), QDir::toNativeSeparators(folder));
    environment.insert(QStringLiteral("TEMP"), QDir::toNativeSeparators(folder));
#endif
}

bool make_installation(const QString &folder, const QString &video, bool frozen)
{
    if (!QDir().mkpath(folder + QStringLiteral("/media"))) return false;
    QStringList programs{launcher_executable(), player_executable()};
#ifdef Q_OS_WIN
    // The launcher's starter loads the program library from beside it, as in the build tree.
    programs.append(QDir(bin_folder()).filePath(QStringLiteral("Vorlune.dll")));
#endif
    for (const QString &program : std::as_const(programs)) {
        if (!QFileInfo(program).isFile()) continue;
        const QString target = QDir(folder).filePath(QFileInfo(program).fileName());
        QFile::remove(target);
        if (!QFile::copy(program, target)) return false;
    }
    if (!video.isEmpty()) {
        const QString target = folder + QStringLiteral("/media/veggshow.mp4");
        QFile::remove(target);
        if (!QFile::copy(video, target)) return false;
    }
    if (frozen && !QDir().mkpath(folder + QStringLiteral("/_internal"))) return false;
    return copy_own_plugins(folder, frozen);
}

bool copy_own_plugins(const QString &folder, bool frozen)
{
    const QDir from(QDir(bin_folder()).filePath(QStringLiteral("plugins")));
    const QDir to(QDir(folder).filePath(frozen ? QStringLiteral("_internal/plugins")
                                               : QStringLiteral("plugins")));
    for (const QString &type : from.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!to.mkpath(type)) return false;
        for (const QString &name : QDir(from.filePath(type)).entryList(QDir::Files)) {
            const QString target = to.filePath(type + QLatin1Char('/') + name);
            QFile::remove(target);
            if (!QFile::copy(from.filePath(type + QLatin1Char('/') + name), target)) return false;
        }
    }
    return true;
}

QString backend_plugin_name()
{
#ifdef Q_OS_WIN
    return QStringLiteral("ffmpegmediaplugin.dll");
#else
    return QStringLiteral("libffmpegmediaplugin.so");
#endif
}

QString broken_backend_plugin()
{
    return QStringLiteral(VORLUNE_BROKEN_BACKEND);
}

bool FileHolder::supported()
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

FileHolder::FileHolder(const QString &path)
{
#ifdef Q_OS_WIN
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) _handle = handle;
#else
    Q_UNUSED(path);
#endif
}

FileHolder::~FileHolder()
{
    release();
}

void FileHolder::release()
{
#ifdef Q_OS_WIN
    if (_handle) CloseHandle(static_cast<HANDLE>(_handle));
#endif
    _handle = nullptr;
}

XvfbServer::~XvfbServer()
{
    stop();
}

bool XvfbServer::start(const QSize &size, bool window_manager)
{
    // -displayfd lets Xvfb pick a free display number and tell it once it accepts clients.
    // -noreset: an X server resets when its last client closes and turns clients away
    // meanwhile, so a test's own short-lived clients (xdotool, xprop) could turn away a program
    // that connects just then.
    _xvfb.start(QStringLiteral("Xvfb"),
                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                 QStringLiteral("-screen"), QStringLiteral("0"),
                 QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                 QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("+extension"),
                 QStringLiteral("RANDR")});
    if (!_xvfb.waitForStarted(10000)) return false;
    QElapsedTimer waited;
    waited.start();
    QByteArray number;
    while (!number.contains('\n') && waited.elapsed() < 20000) {
        _xvfb.waitForReadyRead(200);
        number += _xvfb.readAllStandardOutput();
    }
    if (!number.contains('\n')) return false;
    _display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    // A second try for a window manager that ended at its start.
    return !window_manager || start_window_manager() || start_window_manager();
}

bool XvfbServer::window_manager_manages() const
{
    // openbox names its check window on the root window once it manages the screen.
    const RunResult owner =
        client(QStringLiteral("xprop"),
               {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    return owner.exit_code == 0 && owner.out.contains("window id");
}

bool XvfbServer::start_window_manager()
{
    if (_wm.state() != QProcess::NotRunning) {
        _wm.kill();
        _wm.waitForFinished(5000);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), _display);
    _wm.setProcessEnvironment(env);
    _wm.setProcessChannelMode(QProcess::MergedChannels);
    _wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!_wm.waitForStarted(10000)) return false;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000) {
        if (window_manager_manages()) return true;
        if (_wm.state() == QProcess::NotRunning) return false;
        QThread::msleep(100);
    }
    return false;
}

bool XvfbServer::keep_window_manager()
{
    _wm.waitForFinished(0); // takes note of an exit that no event loop has seen yet
    if (_wm.state() == QProcess::Running && window_manager_manages()) return true;
    QString problem = _wm.state() == QProcess::Running
                          ? QStringLiteral("openbox runs but no longer manages %1").arg(_display)
                          : QStringLiteral("openbox on %1 ended (exit code %2)")
                                .arg(_display)
                                .arg(_wm.exitCode());
    const QString said = QString::fromLocal8Bit(_wm.readAll()).trimmed();
    if (!said.isEmpty()) problem += QStringLiteral("; it said: ") + said;
    const bool again = start_window_manager();
    qWarning("%s; %s", qPrintable(problem), again ? "started it again" : "it did not start again");
    return again;
}

void XvfbServer::stop()
{
    for (QProcess *process : {&_wm, &_xvfb}) {
        if (process->state() == QProcess::NotRunning) continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

QProcessEnvironment XvfbServer::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DISPLAY"), _display);
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return base;
}

RunResult XvfbServer::client(const QString &program, const QStringList &arguments,
                             int timeout_ms) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), _display);
    return run(program, arguments, env, timeout_ms);
}

} // namespace testsupport
