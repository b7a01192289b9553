// The overlay window's picture: the show, with the ghost clip laid over it.
#pragma once

#include "frameimage.h"

#include <QImage>
#include <QWidget>

class QVideoFrame;

// Paints the latest show frame and then the latest ghost frame on top with the lighten
// composition (ghosts are bright on black), each fitted and centred on black as the show
// window's surface places its picture.
class OverlaySurface : public QWidget
{
    Q_OBJECT

public:
    explicit OverlaySurface(QWidget *parent = nullptr);

    // What the streams really hold (see FrameConverter::set_stream_format).
    void set_show_format(int pixel_format, bool full_range);
    void set_ghost_format(int pixel_format, bool full_range);
    void show_frame(const QVideoFrame &frame);
    void ghost_frame(const QVideoFrame &frame);
    // The ghost pass is over: only the show remains.
    void clear_ghost();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    FrameConverter _show_converter;
    FrameConverter _ghost_converter;
    QImage _show_image;
    QImage _ghost_image;
};
