// The show's picture for one place on screen: a stream's frames converted, turned and scaled
// to fit a surface, in one pass.
#pragma once

#include "video/frameconverter.h"
#include "video/streamlook.h"

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QVideoFrame>

// Turns the frames of one stream into the image for its place on a surface: fitted by the
// picture's display aspect (its pixel aspect and rotation applied), centred, and scaled with
// the nearest-neighbour sampling of QPainter's fast drawImage, so that the image equals what
// painting the converted, upright frame into that place would give. Keeps the latest frame, so
// that a surface of another size gets its picture again.
class FittedPicture
{
public:
    enum class Result { Converted, Failed, Unsupported };

    // What the stream says of its range, how it is turned and its pixels' shape.
    void set_stream(const StreamLook &media);

    // Converts `frame` for a surface of `surface` size. Unsupported: the frame holds a pixel
    // format that can't be shown right (unsupported_format() names it); the picture is kept.
    // Only what differs from the picture of the frame before is converted (see changed()).
    Result render(const QVideoFrame &frame, const QSize &surface);
    // The latest frame again, for a surface of `surface` size.
    Result rerender(const QSize &surface);
    // No picture until the next frame.
    void clear();

    // The converted picture (null before the first frame) and the latest frame, at its size.
    const QImage &image() const { return _image; }
    // The part of image() that the latest render or rerender wrote, in the image's pixels
    // (empty when the frame looked exactly as the one before; all of it after a new size).
    const QRegion &changed() const { return _changed; }
    const QVideoFrame &frame() const { return _frame; }
    // The size the latest frame is meant to be seen at (invalid before the first frame).
    QSize display_size() const;
    // Where the picture goes on a surface of `surface` size.
    QRect target(const QSize &surface) const;
    const QString &unsupported_format() const { return _converter.unsupported_format(); }

    // Where an image of `image_size` goes inside a surface of `surface_size`: the largest size
    // that fits with the aspect ratio kept, centred, an odd leftover pixel to the right/bottom.
    static QRect fit(const QSize &image_size, const QSize &surface_size);

    // The pictures are made in the display's own pixels: a widget of `size` on a display that
    // scales by `scale` (Windows at 150 %: 1.5) covers this many of them, and a rectangle of
    // them covers `logical` of the widget's coordinates.
    static QSize pixels(const QSize &size, qreal scale);
    static QRectF logical(const QRect &pixels, qreal scale);

private:
    FrameConverter _converter;
    QVideoFrame _frame;
    QImage _image;
    QRegion _changed;
    int _aspect_num = 1;
    int _aspect_den = 1;
};
