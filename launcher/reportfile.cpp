#include "reportfile.h"

#include "settings/fileio.h"
#include "settings/root.h"
#include "system/platform.h"
#include "video/frameconverter.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QVideoFrame>

#include <cstdio>

QString snapshot_path(const QString &report_path)
{
    const QString snapshot = with_suffix(report_path, QStringLiteral(".png"));
    if (snapshot.compare(report_path, Qt::CaseInsensitive) == 0)
        return report_path + QStringLiteral(".png");
    return snapshot;
}

namespace {

// Whether two paths name the same file, links and ".." resolved as far as the files exist.
bool same_file(const QString &a, const QString &b)
{
    return root_path(a).compare(root_path(b), kFileNameCase) == 0;
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

} // namespace

QString report_path_conflict(const QString &report_path, const QString &video)
{
    const QString snapshot = snapshot_path(report_path);
    if (same_file(report_path, video))
        return QStringLiteral("argument --report: %1 is the show video").arg(shown(report_path));
    if (same_file(snapshot, video))
        return QStringLiteral("argument --report: the report's snapshot %1 is the show video")
            .arg(shown(snapshot));
    if (same_file(report_path, snapshot))
        return QStringLiteral("argument --report: the report %1 and its snapshot %2 are the "
                              "same file")
            .arg(shown(report_path), shown(snapshot));
    return QString();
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
    write_text(stderr, QStringLiteral("Vorlune: cannot write report %1: %2\n")
                           .arg(QDir::toNativeSeparators(path), reason));
    return false;
}

void save_snapshot(const QVideoFrame &frame, const QString &path)
{
    const QImage image = frame_to_image(frame);
    if (image.isNull()) return;
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && image.save(&file, "PNG")) file.commit();
}
