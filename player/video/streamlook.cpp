#include "video/streamlook.h"

#include <QtGlobal>

#include <algorithm>

QSize display_size(const QSize &size, int num, int den, int rotation)
{
    int width = size.width();
    if (num > 0 && den > 0 && num != den)
        width = int(std::max<qint64>(1, (qint64(width) * num + den / 2) / den));
    const QSize shown(width, size.height());
    return rotation == 90 || rotation == 270 ? shown.transposed() : shown;
}
