// Decoded video frames to images: YUV through FFmpeg's swscale with the frame's colour matrix,
// and the show's picture: converted, turned and scaled to its place on screen in one pass.
#pragma once

#include "video/framefacts.h"

#include <QImage>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QVideoFrame>

#include "video/tonemap.h"

#include <memory>
#include <vector>

struct SwsContext;
struct Planes;
class FrameChanges;
class FrameSampling;

// Which column (or row) of a picture `source` pixels wide QPainter's fast, nearest-neighbour
// drawImage samples for each of the `target` columns it fills, read from QPainter itself: a
// picture of its own column numbers is drawn at the target width and read back.
std::vector<int> painter_sampling(int source, int target);

// Converts valid frames into Format_RGB32 images on the CPU.
//
// What a frame holds is read from its facts (video/framefacts.h): the program's own FFmpeg
// backend tells its frames' real pixel format and colours; any other frame is taken as
// labelled.
//
// convert() gives the frame at its own size: planar and semi-planar YUV (and packed 4:2:2) go
// through swscale with the frame's colour matrix (BT.601, BT.709, BT.2020; an untagged one
// guessed by the size, see sws_colorspace) and range, packed RGB of four bytes a pixel is
// copied; any other label falls back to QVideoFrame::toImage(). The converter keeps its swscale
// context between frames of the same size and format.
//
// render() gives the picture as the show puts it on screen: turned by the stream's rotation,
// scaled to a target size with the nearest-neighbour sampling of QPainter's fast drawImage
// (the same source pixel for every target pixel as painting the converted frame into the
// target rectangle would take), and converted. 8-bit 4:2:0 and 4:2:2 frames are converted
// whole by swscale's SIMD converters first and then sampled, unless the picture is under a
// third of the frame's area; other frames, and those small pictures, are sampled and converted
// in one pass that reads only the source pixels it shows. HDR frames (PQ or HLG, see ToneMap)
// of the formats converted here always take that pass, tone mapped. Rows that repeat are
// copied. When `image` still holds its picture of the frame before, only the parts of the
// picture that read a changed tile of the frame (see FrameChanges) are converted again, by the
// same converter, so the picture is the one a whole conversion gives.
class FrameConverter
{
public:
    enum class Result { Converted, Failed, Unsupported };

    FrameConverter();
    ~FrameConverter();
    FrameConverter(const FrameConverter &) = delete;
    FrameConverter &operator=(const FrameConverter &) = delete;

    // Converts into `image`, reusing its buffer when its size already matches and nothing else
    // shares it. Returns false, leaving `image` as it was, for an invalid frame or one that
    // can't be read.
    bool convert(const QVideoFrame &frame, QImage &image);

    // The picture of `frame`, turned by the rotation, scaled to `target` (the size of its place
    // on screen) and converted into `image` (reused as convert() does). Unsupported: the frame
    // holds a pixel format that can't be shown right (unsupported_format() names it); `image`
    // is left as it was. With `changed`, only what differs from the picture `image` holds of
    // the previous frame is converted when it can be, and `changed` is set to the part of
    // `image` that was written (empty: the frame looks as the one before, `image` untouched).
    Result render(const QVideoFrame &frame, const QSize &target, QImage &image,
                  QRegion *changed = nullptr);

    // Whether the stream says it is full range (from the file itself): counts for frames that
    // do not say their range.
    void set_stream_range(bool full_range);
    // The clockwise turn of the picture for display (0, 90, 180, 270); render() applies it.
    void set_rotation(int degrees) { _rotation = degrees; }
    int rotation() const { return _rotation; }

    // The name of the pixel format render() could not show (empty until then).
    const QString &unsupported_format() const { return _unsupported; }

private:
    enum class Route { Direct, WholeFirst, Whole, Tables };
    // A swscale context for a tile of one size, with one colour matrix and range.
    struct TileContext
    {
        QSize size;
        int colorspace = 0;
        bool full_range = false;
        SwsContext *context = nullptr;
    };
    // What the picture in the image last written was made from.
    struct Shown
    {
        QVideoFrame frame;
        qint64 image_key = 0;     // the image's cacheKey after it was written
        qint64 converted_key = 0; // the whole frame's (Route::WholeFirst)
        QSize target;
        int rotation = 0;
        Route route = Route::Whole;
        int colorspace = 0;
        FrameFacts facts; // the frame's
        HdrSignal hdr;
    };

    struct PictureBlock;

    // `image` as an RGB32 image of `size` for render(): over the block of the picture before
    // when that holds it, so that a picture whose place changes size (the show moved to another
    // display, a window made normal and full screen again) takes no new block each time.
    bool ensure_picture(QImage &image, const QSize &size);
    Route route_of(int format, const QSize &stored, const QSize &target) const;
    bool convert_planes(const Planes &planes, const QSize &size, int colorspace, QImage &image);
    bool convert_tiles(const Planes &planes, int colorspace, const FrameChanges &changes,
                       QImage &image);
    bool changes_since_shown(const QVideoFrame &frame, const Planes &planes, Route route,
                             const QSize &target, int colorspace, const HdrSignal &hdr,
                             FrameChanges &changes) const;

    SwsContext *_context = nullptr;
    std::vector<TileContext> _tile_contexts;
    bool _stream_full_range = false;
    int _rotation = 0;
    QString _unsupported;
    std::unique_ptr<FrameSampling> _sampling;
    std::unique_ptr<ToneMap> _tone;
    QImage _converted; // the frame at its own size, while a route that samples it is taken
    Shown _shown;
    std::weak_ptr<PictureBlock> _picture_block; // what the latest picture lies in
};

// A one-off conversion into a new image (null when the frame can't be converted).
QImage frame_to_image(const QVideoFrame &frame);
