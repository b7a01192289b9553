#include "video/fittedpicture.h"

void FittedPicture::set_stream(const StreamLook &media)
{
    _converter.set_stream_range(media.full_range);
    _converter.set_rotation(media.rotation);
    _aspect_num = media.sample_aspect_num;
    _aspect_den = media.sample_aspect_den;
}

QSize FittedPicture::display_size() const
{
    if (!_frame.isValid()) return QSize();
    return ::display_size(_frame.size(), _aspect_num, _aspect_den, _converter.rotation());
}

QRect FittedPicture::fit(const QSize &image_size, const QSize &surface_size)
{
    const QSize target = image_size.scaled(surface_size, Qt::KeepAspectRatio);
    const int x = (surface_size.width() - target.width()) / 2;
    const int y = (surface_size.height() - target.height()) / 2;
    return QRect(QPoint(x, y), target);
}

QSize FittedPicture::pixels(const QSize &size, qreal scale)
{
    return QSize(qRound(size.width() * scale), qRound(size.height() * scale));
}

QRectF FittedPicture::logical(const QRect &pixels, qreal scale)
{
    return QRectF(pixels.x() / scale, pixels.y() / scale, pixels.width() / scale,
                  pixels.height() / scale);
}

QRect FittedPicture::target(const QSize &surface) const
{
    return fit(display_size(), surface);
}

FittedPicture::Result FittedPicture::render(const QVideoFrame &frame, const QSize &surface)
{
    if (!frame.isValid()) return Result::Failed;
    const QVideoFrame previous = _frame;
    _frame = frame;
    const Result result = rerender(surface);
    if (result != Result::Converted) _frame = previous;
    return result;
}

FittedPicture::Result FittedPicture::rerender(const QSize &surface)
{
    if (!_frame.isValid()) return Result::Failed;
    const QRect place = target(surface);
    if (place.isEmpty()) return Result::Failed;
    switch (_converter.render(_frame, place.size(), _image, &_changed)) {
    case FrameConverter::Result::Converted:
        return Result::Converted;
    case FrameConverter::Result::Unsupported:
        return Result::Unsupported;
    case FrameConverter::Result::Failed:
        break;
    }
    return Result::Failed;
}

void FittedPicture::clear()
{
    _frame = QVideoFrame();
    _image = QImage();
    _changed = QRegion();
}
