#include "rastervideo.h"

#include "frameimage.h"
#include "mediabackend.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QVideoFrame>
#include <QVideoSink>

RasterVideo::RasterVideo(QWidget *parent) : QWidget(parent), _sink(new_video_sink(this))
{
    // Every pixel is painted here: no background fill by the toolkit first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The sink may announce frames from a decoder thread; with the surface as the receiving
    // context the notification is queued to the GUI thread.
    connect(_sink, &QVideoSink::videoFrameChanged, this, &RasterVideo::receive);
}

void RasterVideo::setAspectRatioMode(Qt::AspectRatioMode mode)
{
    Q_UNUSED(mode);
}

void RasterVideo::receive(const QVideoFrame &frame)
{
    if (!frame.isValid()) return;
    if (_converter.convert(frame, _image)) update();
}

QRect RasterVideo::target_rect(const QSize &image_size, const QSize &surface_size)
{
    const QSize target = image_size.scaled(surface_size, Qt::KeepAspectRatio);
    const int x = (surface_size.width() - target.width()) / 2;
    const int y = (surface_size.height() - target.height()) / 2;
    return QRect(QPoint(x, y), target);
}

void RasterVideo::paintEvent(QPaintEvent *event)
{
    ++paint_count;
    QPainter painter(this);
    if (_image.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // Black everywhere the picture does not cover: the bars beside or above and below it
    // (filling the whole surface first would write every pixel twice).
    const QRect target = target_rect(_image.size(), size());
    const QRegion bars = QRegion(event->rect()).subtracted(target);
    for (const QRect &bar : bars)
        painter.fillRect(bar, Qt::black);
    draw_fitted(painter, _image, size());
}

void draw_fitted(QPainter &painter, const QImage &image, const QSize &surface)
{
    const QRect target = RasterVideo::target_rect(image.size(), surface);
    if (target.size() == image.size())
        painter.drawImage(target.topLeft(), image);
    else
        painter.drawImage(target, image); // fast transformation: no smoothing hint is set
}
