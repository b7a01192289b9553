#include "mediabackend.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QPluginLoader>
#include <QVideoSink>
#include <QtGlobal>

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
