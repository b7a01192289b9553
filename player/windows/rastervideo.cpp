#include "rastervideo.h"

#include "mediabackend.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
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
    switch (_picture.render(frame, size())) {
    case FittedPicture::Result::Converted:
        // Painted now, not at the next update request: that request is posted at low
        // priority, so a frame queued behind it would replace this one before any paint
        // showed it (at 60 frames a second, a frame now and then never reached the screen).
        repaint();
        break;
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
    const QRegion bars = QRegion(event->rect()).subtracted(target);
    for (const QRect &bar : bars)
        painter.fillRect(bar, Qt::black);
    painter.drawImage(target.topLeft(), image);
}
