#include "reportfile.h"

#include "fileio.h"
#include "frameimage.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QVideoFrame>

#include <cstdio>

QString snapshot_path(const QString &report_path)
{
    return with_suffix(report_path, QStringLiteral(".png"));
}

bool write_report(const QString &path, const JsonValue &report)
{
    const QString folder = QFileInfo(path).absolutePath();
    QString reason;
    if (!QDir().mkpath(folder)) {
        reason = QStringLiteral("cannot create folder %1").arg(folder);
    } else {
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(write_json(report));
            if (file.commit()) return true;
        }
        reason = file.errorString();
    }
    std::fprintf(stderr, "Vorlune: cannot write report %s: %s\n",
                 QDir::toNativeSeparators(path).toLocal8Bit().constData(),
                 reason.toLocal8Bit().constData());
    return false;
}

void save_snapshot(const QVideoFrame &frame, const QString &path)
{
    const QImage image = frame_to_image(frame);
    if (!image.isNull()) image.save(path, "PNG");
}
