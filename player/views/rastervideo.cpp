#include "views/rastervideo.h"

#include "media/mediabackend.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtMath>

#include <algorithm>
#include <cstring>
#include <vector>

RasterVideo::RasterVideo(QWidget *parent) : QWidget(parent), _sink(new_video_sink(this))
{
    // Every pixel is painted here: no background fill by the toolkit first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The sink may announce frames from a decoder thread; with the surface as the receiving
    // context the notification is queued to the GUI thread.
    connect(_sink, &QVideoSink::videoFrameChanged, this, &RasterVideo::receive);
}

namespace {

// The widget's pixels that lie wholly inside `area` (of its coordinates).
QRect inner(const QRectF &area)
{
    const QPoint top_left(qCeil(area.left()), qCeil(area.top()));
    const QPoint bottom_right(qFloor(area.right()) - 1, qFloor(area.bottom()) - 1);
    return QRect(top_left, bottom_right);
}

// `region` (of a picture of `size`) widened to whole blocks of 32 x 16 pixels: the window system
// takes a rectangle at a time, and a picture made smaller than its frame would otherwise come
// in many small ones (a 4K frame on a 1080p display: a rectangle of 16 x 8 a changed tile).
QRegion in_blocks(const QRegion &region, const QSize &size)
{
    constexpr int width = 32, height = 16;
    const int columns = (size.width() + width - 1) / width;
    const int rows = (size.height() + height - 1) / height;
    if (columns <= 0 || rows <= 0) return QRegion();
    std::vector<unsigned char> marked(size_t(columns) * size_t(rows), 0);
    for (const QRect &part : region) {
        const QRect inside = part & QRect(QPoint(0, 0), size);
        if (inside.isEmpty()) continue;
        for (int row = inside.top() / height; row <= inside.bottom() / height; ++row)
            for (int column = inside.left() / width; column <= inside.right() / width; ++column)
                marked[size_t(row) * size_t(columns) + size_t(column)] = 1;
    }
    std::vector<QRect> blocks;
    for (int row = 0; row < rows; ++row) {
        const unsigned char *line = marked.data() + size_t(row) * size_t(columns);
        for (int column = 0; column < columns;) {
            if (!line[column]) {
                ++column;
                continue;
            }
            int end = column;
            while (end < columns && line[end])
                ++end;
            blocks.push_back(QRect(QPoint(column * width, row * height),
                                   QPoint(std::min(end * width, size.width()) - 1,
                                          std::min((row + 1) * height, size.height()) - 1)));
            column = end;
        }
    }
    QRegion blocked;
    blocked.setRects(blocks.data(), int(blocks.size()));
    return blocked;
}

// Copies the parts `region` (of the widget's coordinates) of `image`, the picture that covers
// `place` (in the display's pixels, from the widget's corner), row by row into the image the
// painter paints on (the window's backing store) when that image is 32-bit RGB in the
// display's pixels. The painter would copy a picture through a clip of many rectangles
// blending span by span, handing long runs of spans to other threads. False when the painter
// paints on anything else; it then draws the picture itself.
bool copy_rows(QPainter &painter, const QRegion &region, const QRect &place, const QImage &image)
{
    QPaintEngine *engine = painter.paintEngine();
    QPaintDevice *device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) return false;
    auto *store = static_cast<QImage *>(device);
    const QTransform to_store = painter.deviceTransform();
    const QImage::Format format = store->format();
    if (to_store.type() > QTransform::TxScale || to_store.m11() != to_store.m22() ||
        !qFuzzyCompare(to_store.m11(), store->devicePixelRatio()) ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
         format != QImage::Format_ARGB32_Premultiplied) ||
        image.format() != QImage::Format_RGB32 || image.size() != place.size())
        return false;
    const QPoint offset(qRound(to_store.dx()), qRound(to_store.dy()));
    const QRect picture = place.translated(offset) & store->rect();
    uchar *rows = store->bits();
    const qsizetype stride = store->bytesPerLine();
    for (const QRect &part : region) {
        const QRect to = to_store.mapRect(QRectF(part)).toAlignedRect() & picture;
        if (to.isEmpty()) continue;
        const QPoint from = to.topLeft() - offset - place.topLeft();
        for (int y = 0; y < to.height(); ++y)
            std::memcpy(rows + (to.y() + y) * stride + to.x() * 4,
                        image.constScanLine(from.y() + y) + from.x() * 4, size_t(to.width()) * 4);
    }
    return true;
}

} // namespace

void RasterVideo::setAspectRatioMode(Qt::AspectRatioMode mode)
{
    Q_UNUSED(mode);
}

void RasterVideo::receive(const QVideoFrame &frame)
{
    if (!frame.isValid()) return;
    const qreal scale = devicePixelRatioF();
    switch (_picture.render(frame, FittedPicture::pixels(size(), scale))) {
    case FittedPicture::Result::Converted: {
        // Only what changed is painted (nothing when the frame looks as the one before; the
        // screen shows it already); all of the surface when the picture moved or its bars
        // changed. On a display that scales, the changes' bounds, a pixel more on each side,
        // stand for them: the display's pixels do not fall on the widget's.
        const QRect place = picture_place();
        const QRegion &changed = _picture.changed();
        QRegion dirty;
        if (place != _place || scale != _scale)
            dirty = rect();
        else if (scale == 1.0)
            dirty = in_blocks(changed, place.size()).translated(place.topLeft());
        else if (!changed.isEmpty())
            dirty =
                FittedPicture::logical(changed.boundingRect().translated(place.topLeft()), scale)
                    .toAlignedRect()
                    .adjusted(-1, -1, 1, 1) &
                rect();
        _place = place;
        _scale = scale;
        // Painted now, not at the next update request: that request is posted at low
        // priority, so a frame queued behind it would replace this one before any paint
        // showed it (at 60 frames a second, a frame now and then never reached the screen).
        if (!dirty.isEmpty()) repaint(dirty);
        break;
    }
    case FittedPicture::Result::Unsupported:
        emit unsupported(_picture.unsupported_format());
        break;
    case FittedPicture::Result::Failed:
        break;
    }
}

QRect RasterVideo::picture_place() const
{
    return _picture.target(FittedPicture::pixels(size(), devicePixelRatioF()));
}

QRect RasterVideo::target() const
{
    return FittedPicture::logical(picture_place(), devicePixelRatioF()).toAlignedRect();
}

void RasterVideo::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const qreal scale = devicePixelRatioF();
    if (_picture.frame().isValid()) _picture.rerender(FittedPicture::pixels(size(), scale));
    _place = picture_place(); // the toolkit paints all of a resized widget
    _scale = scale;
}

void RasterVideo::paintEvent(QPaintEvent *event)
{
    ++paint_count;
    QPainter painter(this);
    const QImage &image = _picture.image();
    if (image.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // Black everywhere the picture does not cover: the bars beside or above and below it
    // (filling the whole surface first would write every pixel twice). The picture then goes
    // over them in the display's own pixels, where a pixel of the widget holds both.
    const QRect place = picture_place();
    const QRectF area = FittedPicture::logical(place, devicePixelRatioF());
    const QRegion bars = event->region().subtracted(inner(area));
    for (const QRect &bar : bars)
        painter.fillRect(bar, Qt::black);
    const QRegion shown = event->region().intersected(area.toAlignedRect());
    if (!copy_rows(painter, shown, place, image)) painter.drawImage(area, image);
}
