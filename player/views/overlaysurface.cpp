#include "views/overlaysurface.h"

#include "media/mediabackend.h"

#include <QPainter>
#include <QResizeEvent>
#include <QVideoFrame>
#include <QVideoSink>

OverlaySurface::OverlaySurface(QWidget *parent)
    : QWidget(parent), _show_sink(new_video_sink(this)), _ghost_sink(new_video_sink(this))
{
    setAttribute(Qt::WA_OpaquePaintEvent); // paintEvent covers every pixel
    // With the surface as the receiving context, a frame announced on another thread is
    // queued to the GUI thread.
    connect(_show_sink, &QVideoSink::videoFrameChanged, this, &OverlaySurface::show_frame);
    connect(_ghost_sink, &QVideoSink::videoFrameChanged, this, &OverlaySurface::ghost_frame);
}

void OverlaySurface::set_show_stream(const StreamLook &media)
{
    _show.set_stream(media);
}

void OverlaySurface::set_ghost_stream(const StreamLook &media)
{
    _ghost.set_stream(media);
}

void OverlaySurface::take(FittedPicture &picture, const QVideoFrame &frame, bool ghost)
{
    switch (picture.render(frame, FittedPicture::pixels(size(), devicePixelRatioF()))) {
    case FittedPicture::Result::Converted:
        update();
        break;
    case FittedPicture::Result::Unsupported:
        emit unsupported(picture.unsupported_format(), ghost);
        break;
    case FittedPicture::Result::Failed:
        break;
    }
}

void OverlaySurface::show_frame(const QVideoFrame &frame)
{
    if (frame.isValid()) take(_show, frame, false);
}

void OverlaySurface::ghost_frame(const QVideoFrame &frame)
{
    if (frame.isValid()) take(_ghost, frame, true);
}

void OverlaySurface::clear_ghost()
{
    _ghost.clear();
    update();
}

void OverlaySurface::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QSize pixels = FittedPicture::pixels(size(), devicePixelRatioF());
    if (_show.frame().isValid()) _show.rerender(pixels);
    if (_ghost.frame().isValid()) _ghost.rerender(pixels);
}

void OverlaySurface::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // The pictures are in the display's own pixels (see FittedPicture::pixels).
    const qreal scale = devicePixelRatioF();
    const QSize pixels = FittedPicture::pixels(size(), scale);
    auto area = [&](const FittedPicture &picture) {
        return FittedPicture::logical(picture.target(pixels), scale);
    };
    if (!_show.image().isNull()) painter.drawImage(area(_show), _show.image());
    if (!_ghost.image().isNull()) {
        painter.setCompositionMode(QPainter::CompositionMode_Lighten);
        painter.drawImage(area(_ghost), _ghost.image());
    }
}
