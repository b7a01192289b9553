#include "mediabackend.h"

#include <QByteArray>
#include <QtGlobal>

void choose_media_backend()
{
    qputenv("QT_MEDIA_BACKEND", QByteArrayLiteral("ffmpeg"));
}
