#include "mediabackend.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QPluginLoader>
#include <QVideoSink>
#include <QtGlobal>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstring>

void choose_media_backend()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", QByteArrayLiteral("ffmpeg"));
}

QMediaPlayer *new_media_player(QObject *parent)
{
    choose_media_backend();
    return new QMediaPlayer(parent);
}

QVideoSink *new_video_sink(QObject *parent)
{
    choose_media_backend();
    return new QVideoSink(parent);
}

bool media_backend_available()
{
    // The plugin's metadata is read from the file without loading the library.
    for (const QString &folder : QCoreApplication::libraryPaths()) {
        const QDir multimedia(QDir(folder).filePath(QStringLiteral("multimedia")));
        for (const QString &name : multimedia.entryList(QDir::Files)) {
            const QJsonObject meta = QPluginLoader(multimedia.filePath(name)).metaData();
            if (meta.value(QStringLiteral("IID")).toString() !=
                QLatin1String("org.qt-project.Qt.QPlatformMediaPlugin"))
                continue;
            const QJsonArray keys = meta.value(QStringLiteral("MetaData"))
                                        .toObject()
                                        .value(QStringLiteral("Keys"))
                                        .toArray();
            if (keys.contains(QStringLiteral("ffmpeg"))) return true;
        }
    }
    return false;
}

QString no_media_backend_text()
{
    return QStringLiteral("Fant ingen multimediemotor: Qt-tillegget for FFmpeg mangler");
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
