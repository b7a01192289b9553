#include "overlaysurface.h"

#include "rastervideo.h"

#include <QPainter>
#include <QVideoFrame>

OverlaySurface::OverlaySurface(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent); // paintEvent covers every pixel
}

void OverlaySurface::set_show_format(int pixel_format, bool full_range)
{
    _show_converter.set_stream_format(pixel_format, full_range);
}

void OverlaySurface::set_ghost_format(int pixel_format, bool full_range)
{
    _ghost_converter.set_stream_format(pixel_format, full_range);
}

void OverlaySurface::show_frame(const QVideoFrame &frame)
{
    if (_show_converter.convert(frame, _show_image)) update();
}

void OverlaySurface::ghost_frame(const QVideoFrame &frame)
{
    if (_ghost_converter.convert(frame, _ghost_image)) update();
}

void OverlaySurface::clear_ghost()
{
    _ghost_image = QImage();
    update();
}

void OverlaySurface::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!_show_image.isNull()) draw_fitted(painter, _show_image, size());
    if (!_ghost_image.isNull()) {
        painter.setCompositionMode(QPainter::CompositionMode_Lighten);
        draw_fitted(painter, _ghost_image, size());
    }
}
