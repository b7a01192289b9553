#include "media/mediabackend.h"

#include "video/framefacts.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QLoggingCategory>
#include <QMediaPlayer>
#include <QPluginLoader>
#include <QVideoSink>
#include <QtGlobal>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstring>

namespace {

// The folder of the program's own Qt plugins: _internal/plugins in the installation folder,
// plugins/ beside the executable in a build tree (backend/ builds the FFmpeg backend there).
QString own_plugin_folder()
{
    const QDir folder(QCoreApplication::applicationDirPath());
    return folder.filePath(QFileInfo(folder.filePath(QStringLiteral("_internal"))).isDir()
                               ? QStringLiteral("_internal/plugins")
                               : QStringLiteral("plugins"));
}

bool is_ffmpeg_backend(const QJsonObject &meta)
{
    return meta.value(QStringLiteral("IID")).toString() ==
               QLatin1String("org.qt-project.Qt.QPlatformMediaPlugin") &&
           meta.value(QStringLiteral("MetaData"))
               .toObject()
               .value(QStringLiteral("Keys"))
               .toArray()
               .contains(QStringLiteral("ffmpeg"));
}

// Hands the frame converter the function with which the program's own backend tells what its
// frames hold, resolved from the loaded plugin `plugin` (the library stays loaded: Qt holds
// it). A plugin without it (another build of the backend) leaves frames taken as labelled.
void attach_frame_info(const QString &plugin)
{
    QLibrary library(plugin);
    set_frame_info_function(
        reinterpret_cast<FrameInfoFunction>(library.resolve("vorlune_frame_info")));
}

// Once, before the first media object: the backend check finds the plugin Qt takes.
void attach_frame_info_once()
{
    static const bool attached = [] {
        check_media_backend();
        return true;
    }();
    Q_UNUSED(attached);
}

} // namespace

void choose_media_backend()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", QByteArrayLiteral("ffmpeg"));
    // Qt takes the first plugin with a key along QCoreApplication::libraryPaths(), and reads
    // that list once, at the first media object.
    if (!QCoreApplication::instance()) return;
    const QString own = QDir(own_plugin_folder()).canonicalPath();
    if (own.isEmpty()) return; // no such folder
    QStringList paths = QCoreApplication::libraryPaths();
    if (!paths.isEmpty() && paths.first() == own) return;
    paths.removeAll(own);
    paths.prepend(own);
    QCoreApplication::setLibraryPaths(paths);
}

QMediaPlayer *new_media_player(QObject *parent)
{
    choose_media_backend();
    attach_frame_info_once();
    return new QMediaPlayer(parent);
}

QVideoSink *new_video_sink(QObject *parent)
{
    choose_media_backend();
    attach_frame_info_once();
    return new QVideoSink(parent);
}

MediaBackendCheck check_media_backend()
{
    choose_media_backend();
    // The plugins' metadata is read from their files without loading them; the one Qt will
    // take is then loaded for real, as Qt loads it.
    for (const QString &folder : QCoreApplication::libraryPaths()) {
        const QDir multimedia(QDir(folder).filePath(QStringLiteral("multimedia")));
        for (const QString &name : multimedia.entryList(QDir::Files, QDir::Name)) {
            QPluginLoader loader(multimedia.filePath(name));
            if (!is_ffmpeg_backend(loader.metaData())) continue;
            MediaBackendCheck check;
            check.plugin = loader.fileName();
            check.loaded = loader.load() && loader.instance();
            if (check.loaded)
                attach_frame_info(check.plugin);
            else
                check.reason = loader.errorString();
            return check;
        }
    }
    return {};
}

bool media_backend_available()
{
    return check_media_backend().loaded;
}

QString no_media_backend_text()
{
    const MediaBackendCheck check = check_media_backend();
    if (check.plugin.isEmpty() || check.loaded)
        return QStringLiteral("Fant ingen multimediemotor: Qt-tillegget for FFmpeg mangler");
    return QStringLiteral("Fant ingen multimediemotor: Qt-tillegget for FFmpeg (%1) kunne ikke "
                          "lastes: %2")
        .arg(QDir::toNativeSeparators(check.plugin), check.reason);
}

QString no_media_backend_report_text()
{
    const MediaBackendCheck check = check_media_backend();
    if (check.plugin.isEmpty() || check.loaded) return QStringLiteral("Missing multimedia backend");
    return QStringLiteral("Multimedia backend failed to load: %1: %2")
        .arg(QDir::toNativeSeparators(check.plugin), check.reason);
}

namespace {

// FFmpeg's log, less the hardware device probing that fails on every machine without that
// hardware ("Cannot load libcuda.so.1", "Cannot open the X11 display"): that is expected, not
// an error of the show.
void ffmpeg_log(void *object, int level, const char *format, va_list arguments)
{
    if (object && level > AV_LOG_FATAL) {
        const AVClass *kind = *static_cast<AVClass **>(object);
        if (kind && kind->class_name && std::strcmp(kind->class_name, "AVHWDeviceContext") == 0)
            return;
    }
    av_log_default_callback(object, level, format, arguments);
}

} // namespace

void quiet_media_backend()
{
    // The backend writes its chatter with qDebug() in the default category; the program
    // itself prints its messages on its own.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    av_log_set_callback(ffmpeg_log);
}
