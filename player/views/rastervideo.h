// The video surface: paints decoded frames itself as images with the 2-D painter, on black.
#pragma once

#include "video/fittedpicture.h"

#include <QImage>
#include <QWidget>

class QVideoFrame;
class QVideoSink;
struct StreamLook;

// A plain widget that stands where Qt's video widget would: it owns a video sink and turns each
// valid frame on arrival, in one pass, into the picture as it goes on screen (see
// FittedPicture: turned, fitted by its display aspect, centred on black, scaled with the
// nearest-neighbour sampling of QPainter's fast drawImage, converted to RGB, in the display's
// own pixels also where the display scales) and paints it at once: every frame that arrives is
// shown. Only the parts of the picture that differ from the
// frame before are converted and painted. Painting copies the picture into place; a new size
// converts the latest frame again. Never a native video surface.
class RasterVideo : public QWidget
{
    Q_OBJECT

public:
    explicit RasterVideo(QWidget *parent = nullptr);

    QVideoSink *videoSink() const { return _sink; }
    // Accepted and ignored: the surface always keeps the aspect ratio.
    void setAspectRatioMode(Qt::AspectRatioMode mode);

    // What the stream being played holds, how it is turned and the shape of its pixels (see
    // FittedPicture::set_stream).
    void set_stream(const StreamLook &look) { _picture.set_stream(look); }

    // The picture as it is painted, at the size of its place on the surface in the display's
    // own pixels (null before the first frame), and where that place is, in the surface's
    // coordinates (on a display that scales by 1.5, a picture of 1920 x 1080 pixels covers
    // 1280 x 720 of them).
    const QImage &image() const { return _picture.image(); }
    QRect target() const;
    // The most recent valid frame, at the video's own size.
    const QVideoFrame &frame() const { return _picture.frame(); }

    // Where an image of `image_size` goes inside a surface of `surface_size` (see
    // FittedPicture::fit).
    static QRect target_rect(const QSize &image_size, const QSize &surface_size)
    {
        return FittedPicture::fit(image_size, surface_size);
    }

    // Paint events handled so far.
    int paint_count = 0;

public slots:
    void receive(const QVideoFrame &frame);

signals:
    // A frame holds a pixel format the surface can't show right (`format` names it); it was
    // not shown.
    void unsupported(const QString &format);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Where the picture goes, in the display's pixels from the surface's corner.
    QRect picture_place() const;

    QVideoSink *_sink;
    FittedPicture _picture;
    QRect _place;       // where the picture was last painted
    qreal _scale = 1.0; // and the display's scale then
};
