// The video surface: paints decoded frames itself as images with the 2-D painter, on black.
#pragma once

#include "frameimage.h"

#include <QImage>
#include <QWidget>

class QPainter;
class QVideoFrame;
class QVideoSink;

// A plain widget that stands where Qt's video widget would: it owns a video sink, converts each
// valid frame to an image once on arrival, and at paint time scales the latest image to fit,
// centred on black, with the fast transformation. Never a native video surface.
class RasterVideo : public QWidget
{
    Q_OBJECT

public:
    explicit RasterVideo(QWidget *parent = nullptr);

    QVideoSink *videoSink() const { return _sink; }
    // Accepted and ignored: the surface always keeps the aspect ratio.
    void setAspectRatioMode(Qt::AspectRatioMode mode);

    // What the stream being played really holds (see FrameConverter::set_stream_format).
    void set_stream_format(int pixel_format, bool full_range)
    {
        _converter.set_stream_format(pixel_format, full_range);
    }

    // The most recent valid frame as an image (null before the first one).
    const QImage &image() const { return _image; }

    // Where an image of `image_size` goes inside a surface of `surface_size`: the largest size
    // that fits with the aspect ratio kept, centred, an odd leftover pixel to the right/bottom.
    static QRect target_rect(const QSize &image_size, const QSize &surface_size);

    // Paint events handled so far.
    int paint_count = 0;

public slots:
    void receive(const QVideoFrame &frame);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVideoSink *_sink;
    FrameConverter _converter;
    QImage _image;
};

// Draws `image` into a surface of `surface` size where RasterVideo::target_rect puts it, scaled
// with the fast transformation (no smoothing).
void draw_fitted(QPainter &painter, const QImage &image, const QSize &surface);
