#include "rastervideo.h"

#include "mediabackend.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QVideoFrame>
#include <QVideoSink>

#include <cstring>

RasterVideo::RasterVideo(QWidget *parent) : QWidget(parent), _sink(new_video_sink(this))
{
    // Every pixel is painted here: no background fill by the toolkit first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The sink may announce frames from a decoder thread; with the surface as the receiving
    // context the notification is queued to the GUI thread.
    connect(_sink, &QVideoSink::videoFrameChanged, this, &RasterVideo::receive);
}

namespace {

// Copies the parts `region` (surface pixels) of `image`, placed at `at`, row by row into the
// image the painter paints on (the window's backing store) when that image is 32-bit RGB at
// the surface's own scale. The painter would copy a picture through a clip of many rectangles
// blending span by span, handing long runs of spans to other threads. False when the painter
// paints on anything else; it then draws the picture itself.
bool copy_rows(QPainter &painter, const QRegion &region, const QPoint &at, const QImage &image)
{
    QPaintEngine *engine = painter.paintEngine();
    QPaintDevice *device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) return false;
    auto *store = static_cast<QImage *>(device);
    const QTransform to_store = painter.deviceTransform();
    const QImage::Format format = store->format();
    if (to_store.type() > QTransform::TxTranslate || store->devicePixelRatio() != 1.0 ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
         format != QImage::Format_ARGB32_Premultiplied) ||
        image.format() != QImage::Format_RGB32)
        return false;
    const QPoint offset(qRound(to_store.dx()), qRound(to_store.dy()));
    const QRect bounds = store->rect();
    const QRect picture(at, image.size());
    uchar *rows = store->bits();
    const qsizetype stride = store->bytesPerLine();
    for (const QRect &part : region) {
        const QRect inside = part & picture;
        const QRect to = inside.translated(offset) & bounds;
        if (to.isEmpty()) continue;
        const QPoint from = to.topLeft() - offset - at;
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
    switch (_picture.render(frame, size())) {
    case FittedPicture::Result::Converted: {
        // Only what changed is painted (nothing when the frame looks as the one before; the
        // screen shows it already); all of the surface when the picture moved or its bars
        // changed. A fractional scale of the display paints the whole picture: its device
        // pixels do not fall on the picture's own.
        const QRect place = _picture.target(size());
        const qreal scale = devicePixelRatioF();
        QRegion dirty;
        if (place != _place)
            dirty = rect();
        else if (scale == qreal(qRound(scale)))
            dirty = _picture.changed().translated(place.topLeft());
        else if (!_picture.changed().isEmpty())
            dirty = place;
        _place = place;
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

void RasterVideo::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_picture.frame().isValid()) _picture.rerender(size());
    _place = _picture.target(size()); // the toolkit paints all of a resized widget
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
    // (filling the whole surface first would write every pixel twice).
    const QRect target = _picture.target(size());
    const QRegion bars = event->region().subtracted(target);
    for (const QRect &bar : bars)
        painter.fillRect(bar, Qt::black);
    const QRegion shown = event->region().intersected(target);
    if (!copy_rows(painter, shown, target.topLeft(), image))
        painter.drawImage(target.topLeft(), image);
}
