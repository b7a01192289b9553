#include "settings/runtimelog.h"

#include "settings/json.h"
#include "settings/root.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

QString iso_timestamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto since_epoch = duration_cast<microseconds>(when.time_since_epoch());
    auto secs = duration_cast<seconds>(since_epoch);
    auto micros = (since_epoch - secs).count();
    if (micros < 0) { // before 1970: keep the fraction positive
        micros += 1000000;
        secs -= seconds(1);
    }
    const QDateTime local = QDateTime::fromSecsSinceEpoch(secs.count(), Qt::LocalTime);
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (micros != 0) text += QString::asprintf(".%06lld", static_cast<long long>(micros));
    return text;
}

void append_runtime_log(const QString &text)
{
    QFile log(QDir(ROOT).filePath(QStringLiteral("runtime.log")));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    const QByteArray line = iso_timestamp(std::chrono::system_clock::now()).toUtf8() + ' ' +
                            text.toUtf8() + line_ending();
    log.write(line);
}
