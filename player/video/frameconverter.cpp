#include "video/frameconverter.h"

#include "video/framechanges.h"
#include "video/framefacts.h"
#include "video/frameplanes.h"
#include "video/framesampling.h"
#include "video/tonemap.h"
#include "video/yuvrows.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

namespace {

// swscale's SIMD converters write whole groups of 8 pixels and leave a row's last few pixels
// unconverted when the image's stride has no room for the rest of a group: rows are padded
// to 16 pixels (the converter below writes groups of 8 too). The buffer is 64-byte aligned for
// the same converters.
qsizetype padded_stride(int width)
{
    return qsizetype((width + 15) & ~15) * 4;
}

QImage padded_image(int width, int height)
{
    const qsizetype stride = padded_stride(width);
    void *data = qMallocAligned(size_t(stride) * size_t(height), 64);
    if (!data) return QImage();
    return QImage(
        static_cast<uchar *>(data), width, height, stride, QImage::Format_RGB32,
        [](void *buffer) { qFreeAligned(buffer); }, data);
}

// Whether `image` is an RGB32 image of `size` with padded rows that nothing else shares.
bool fits(const QImage &image, const QSize &size)
{
    return image.size() == size && image.format() == QImage::Format_RGB32 &&
           image.bytesPerLine() >= padded_stride(size.width()) && image.isDetached();
}

// `image` as an RGB32 image of `size` with padded rows: kept when it is one already.
bool ensure_image(QImage &image, const QSize &size)
{
    if (!fits(image, size)) image = padded_image(size.width(), size.height());
    return !image.isNull();
}

// Formats whose conversion swscale does with its own SIMD converters, whole rows at a time, at
// the frame's own size: 8-bit 4:2:0 and 4:2:2 (its 10-bit conversion is no faster than the
// tables' own).
bool converted_fast(AVPixelFormat format)
{
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV422P;
}

// The format swscale reads a frame as: a YUV format with alpha as its twin without (the alpha
// plane is left out, or swscale would write it into the picture's fourth byte).
AVPixelFormat swscale_input(AVPixelFormat format)
{
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor || !(descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) ||
        std::strncmp(descriptor->name, "yuva", 4) != 0)
        return format;
    const std::string name = std::string("yuv") + (descriptor->name + 4);
    const AVPixelFormat twin = av_get_pix_fmt(name.c_str());
    return twin == AV_PIX_FMT_NONE ? format : twin;
}

// Packed RGB of four bytes a pixel into `image` at the frame's own size, opaque.
bool copy_rgb(const Planes &planes, const QSize &size, QImage &image)
{
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(planes.format);
    const RgbOrder order{descriptor->comp[0].offset, descriptor->comp[1].offset,
                         descriptor->comp[2].offset};
    for (int y = 0; y < size.height(); ++y) {
        uchar *line = image.scanLine(y);
        std::memcpy(line, planes.data[0] + qsizetype(y) * planes.stride[0],
                    size_t(size.width()) * 4);
        if (!planes.opaque) opaque_bgra(line, size.width(), order);
    }
    return true;
}

void set_colour(SwsContext *context, int colorspace, bool full_range)
{
    const int *matrix = sws_getCoefficients(colorspace);
    sws_setColorspaceDetails(context, matrix, full_range ? 1 : 0, matrix, 1, 0, 1 << 16, 1 << 16);
}

// A BGRA image as the planes the sampling reads.
Planes planes_of(const QImage &image)
{
    Planes planes;
    planes.format = AV_PIX_FMT_BGRA;
    planes.opaque = true; // RGB32 (0xffRRGGBB)
    planes.data[0] = image.constBits();
    planes.stride[0] = int(image.bytesPerLine());
    return planes;
}

} // namespace

// The pixels of the pictures render() makes, 64-byte aligned, shared by the images over them.
struct FrameConverter::PictureBlock
{
    explicit PictureBlock(size_t size) : bytes(size), data(qMallocAligned(size, 64)) {}
    ~PictureBlock() { qFreeAligned(data); }
    PictureBlock(const PictureBlock &) = delete;
    PictureBlock &operator=(const PictureBlock &) = delete;

    const size_t bytes;
    void *const data;
};

bool FrameConverter::ensure_picture(QImage &image, const QSize &size)
{
    if (fits(image, size)) return true;
    const size_t needed = size_t(padded_stride(size.width())) * size_t(size.height());
    // The block stays while it holds the picture and is not eight times as large: a show moved
    // from a 4K display to a small one gives most of it back.
    std::shared_ptr<PictureBlock> block = _picture_block.lock();
    if (!block || image.isNull() || image.constBits() != block->data || !image.isDetached() ||
        needed > block->bytes || needed < block->bytes / 8) {
        block = std::make_shared<PictureBlock>(needed);
        if (!block->data) return false;
        _picture_block = block;
    }
    // Each image over the block holds a reference to it: the image before lets go of its own
    // when it is replaced below, so the block lives on in the new one.
    auto *holder = new std::shared_ptr<PictureBlock>(block);
    image = QImage(
        static_cast<uchar *>(block->data), size.width(), size.height(), padded_stride(size.width()),
        QImage::Format_RGB32,
        [](void *held) { delete static_cast<std::shared_ptr<PictureBlock> *>(held); }, holder);
    if (image.isNull()) delete holder; // no image was made, so none lets go of it
    return !image.isNull();
}

FrameConverter::FrameConverter()
    : _sampling(std::make_unique<FrameSampling>()), _tone(std::make_unique<ToneMap>())
{}

FrameConverter::~FrameConverter()
{
    sws_freeContext(_context);
    for (const TileContext &tile : _tile_contexts)
        sws_freeContext(tile.context);
}

bool FrameConverter::convert_planes(const Planes &planes, const QSize &size, int colorspace,
                                    QImage &image)
{
    _context = sws_getCachedContext(_context, size.width(), size.height(),
                                    swscale_input(planes.format), size.width(), size.height(),
                                    AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    if (!_context || !ensure_image(image, size)) return false;
    set_colour(_context, colorspace, planes.full_range);
    // BGRA in memory is QImage's Format_RGB32 (0xffRRGGBB) on little-endian machines.
    uchar *dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    return sws_scale(_context, planes.data.data(), planes.stride.data(), 0, size.height(), dst,
                     dst_stride) == size.height();
}

bool FrameConverter::convert(const QVideoFrame &source, QImage &image)
{
    if (!source.isValid()) return false;
    QVideoFrame frame(source); // shares the buffer; mapping it does not copy
    if (frame.handleType() == QVideoFrame::NoHandle) {
        if (frame.width() <= 0 || frame.height() <= 0 || !frame.map(QVideoFrame::ReadOnly))
            return false;
        const FrameFacts facts = frame_facts(frame);
        Planes planes;
        const Layout layout = resolve(frame, facts, _stream_full_range, planes);
        bool converted = false;
        if (layout == Layout::Own) {
            if (packed_rgb(planes.format))
                converted =
                    ensure_image(image, frame.size()) && copy_rgb(planes, frame.size(), image);
            else
                converted = convert_planes(planes, frame.size(),
                                           sws_colorspace(facts.matrix, frame.size()), image);
        }
        frame.unmap();
        if (layout != Layout::Qt) return converted;
    }
    QImage converted = frame.toImage();
    if (converted.isNull()) return false;
    // RGB32, as the conversions above make it (Qt gives RGBA8888 or premultiplied ARGB).
    if (converted.format() != QImage::Format_RGB32)
        converted = converted.convertToFormat(QImage::Format_RGB32);
    image = std::move(converted);
    return true;
}

bool FrameConverter::convert_tiles(const Planes &planes, int colorspace,
                                   const FrameChanges &changes, QImage &image)
{
    // The tiles of one frame come in at most four sizes (inner, last column, last row, corner).
    if (_tile_contexts.size() > 8) {
        for (const TileContext &tile : _tile_contexts)
            sws_freeContext(tile.context);
        _tile_contexts.clear();
    }
    const AVPixelFormat input = swscale_input(planes.format);
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(input);
    // Where each column of tiles starts in each plane's rows.
    std::array<std::vector<int>, 3> starts;
    for (int p = 0; p < 3; ++p) {
        starts[size_t(p)].resize(size_t(changes.columns()));
        for (int column = 0; column < changes.columns(); ++column)
            starts[size_t(p)][size_t(column)] =
                av_image_get_linesize(input, column * FrameChanges::kWidth, p);
    }
    uchar *out = image.bits();
    const int out_stride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    for (int row = 0; row < changes.rows(); ++row) {
        for (int column = 0; column < changes.columns(); ++column) {
            if (!changes.changed(column, row)) continue;
            const QRect tile = changes.tile(column, row);
            auto found = std::find_if(
                _tile_contexts.begin(), _tile_contexts.end(), [&](const TileContext &known) {
                    return known.size == tile.size() && known.colorspace == colorspace &&
                           known.full_range == planes.full_range;
                });
            if (found == _tile_contexts.end()) {
                SwsContext *context =
                    sws_getContext(tile.width(), tile.height(), input, tile.width(), tile.height(),
                                   AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
                if (!context) return false;
                set_colour(context, colorspace, planes.full_range);
                _tile_contexts.push_back({tile.size(), colorspace, planes.full_range, context});
                found = _tile_contexts.end() - 1;
            }
            const uint8_t *in[4] = {};
            for (int p = 0; p < 3; ++p) {
                const int y_shift = (p == 1 || p == 2) ? descriptor->log2_chroma_h : 0;
                in[p] = planes.data[size_t(p)] +
                        qsizetype(tile.top() >> y_shift) * planes.stride[size_t(p)] +
                        starts[size_t(p)][size_t(column)];
            }
            uchar *at[4] = {out + qsizetype(tile.top()) * out_stride[0] + tile.left() * 4, nullptr,
                            nullptr, nullptr};
            if (sws_scale(found->context, in, planes.stride.data(), 0, tile.height(), at,
                          out_stride) != tile.height())
                return false;
        }
    }
    return true;
}

FrameConverter::Route FrameConverter::route_of(int format, const QSize &stored,
                                               const QSize &target) const
{
    const AVPixelFormat pixels = AVPixelFormat(format);
    if (converted_fast(pixels)) {
        // At the frame's own size, upright, swscale's own converters are faster than reading
        // through the tables; the picture is the same.
        if (_rotation == 0 && target == stored) return Route::Direct;
        // Converting the whole frame first and then reading one pixel of it for each pixel
        // shown costs less than reading each shown pixel's three components and converting
        // it, unless the picture shows under a third of the frame's area (bench/convertbench,
        // 1080p: 1.9 against 2.8 ms a frame on 1280x800, 3.0 against 8.7 on 2560x1440; 2160p
        // on 1920x1080: 3.7 ms in one pass, 5 for swscale alone).
        const qint64 shown = qint64(target.width()) * target.height();
        const qint64 whole = qint64(stored.width()) * stored.height();
        if (3 * shown >= whole) return Route::WholeFirst;
    }
    return own_yuv(pixels) || packed_rgb(pixels) ? Route::Tables : Route::Whole;
}

bool FrameConverter::changes_since_shown(const QVideoFrame &frame, const Planes &planes,
                                         Route route, const QSize &target, int colorspace,
                                         const HdrSignal &hdr, FrameChanges &changes) const
{
    if (!_shown.frame.isValid() || route == Route::Whole || _shown.route != route ||
        _shown.target != target || _shown.rotation != _rotation ||
        _shown.colorspace != colorspace || _shown.hdr != hdr || _shown.frame.size() != frame.size())
        return false;
    // swscale converts a frame of an odd height another way than its tiles of even heights.
    if (route != Route::Tables && (frame.height() & 1)) return false;
    QVideoFrame before(_shown.frame);
    if (!before.map(QVideoFrame::ReadOnly)) return false;
    Planes was;
    const bool compared = resolve(before, _shown.facts, _stream_full_range, was) == Layout::Own &&
                          was.format == planes.format && was.full_range == planes.full_range &&
                          changes.compare(planes, was, frame.size());
    before.unmap();
    return compared;
}

FrameConverter::Result FrameConverter::render(const QVideoFrame &source, const QSize &target,
                                              QImage &image, QRegion *changed)
{
    if (!source.isValid() || target.isEmpty()) return Result::Failed;
    QVideoFrame frame(source);
    const QSize stored = frame.size();
    if (stored.isEmpty()) return Result::Failed;

    const FrameFacts facts = frame_facts(frame);
    Planes planes;
    Route route = Route::Whole;
    bool mapped = false;
    if (frame.handleType() == QVideoFrame::NoHandle) {
        if (!frame.map(QVideoFrame::ReadOnly)) return Result::Failed;
        mapped = true;
        const Layout layout = resolve(frame, facts, _stream_full_range, planes);
        if (layout == Layout::Unsupported) {
            frame.unmap();
            const char *name = av_get_pix_fmt_name(facts.decoded != AV_PIX_FMT_NONE ? facts.decoded
                                                                                    : facts.format);
            _unsupported = name ? QString::fromLatin1(name) : QStringLiteral("ukjent");
            return Result::Unsupported;
        }
        if (layout == Layout::Own) route = route_of(planes.format, stored, target);
    }
    const int colorspace = sws_colorspace(facts.matrix, stored);
    // HDR is tone mapped in the one pass (swscale's conversions know no transfer curve). The
    // program's backend tells the frame's MaxCLL and mastering display; a frame of another
    // backend says only what Qt 6.4's label carries.
    HdrSignal hdr = facts.from_backend
                        ? hdr_signal(facts.transfer, facts.max_cll, facts.mastering_peak)
                        : hdr_signal(frame.surfaceFormat());
    if (hdr.hdr() && mapped && own_yuv(planes.format))
        route = Route::Tables;
    else
        hdr = HdrSignal();
    auto finish = [&](bool converted) {
        if (mapped) frame.unmap();
        return converted ? Result::Converted : Result::Failed;
    };

    // Only the changes are converted while `image` holds what this converter last wrote.
    FrameChanges changes;
    bool partial = changed && !image.isNull() && image.cacheKey() == _shown.image_key &&
                   changes_since_shown(frame, planes, route, target, colorspace, hdr, changes);
    if (partial && !changes.any()) { // nothing to convert, nothing to paint
        _shown.frame = source;
        _shown.facts = facts;
        *changed = QRegion();
        return finish(true);
    }
    // A new image is made below for one shared elsewhere. A frame changed nearly everywhere
    // is converted whole: one call of the converter costs less than one call a tile.
    partial = partial && image.isDetached() &&
              4 * qint64(changes.count()) < 3 * qint64(changes.columns()) * changes.rows();
    const Shown before = std::exchange(_shown, Shown());
    if (!ensure_picture(image, target)) return finish(false);
    // The frame converted whole serves only the routes that sample it: a picture at the frame's
    // own size, or read straight from the planes, lets it go (after F6 from a display that
    // scales to one that does not it held a frame's size, 8 MB at 1080p, for nothing).
    if (route == Route::Direct || route == Route::Tables) _converted = QImage();

    std::vector<QRect> parts; // what the conversion below writes, when it is not all
    bool converted = false;
    switch (route) {
    case Route::Direct:
        if (partial) {
            converted = convert_tiles(planes, colorspace, changes, image);
            parts = FrameSampling::changed_tiles(changes);
        } else {
            converted = convert_planes(planes, stored, colorspace, image);
        }
        break;
    case Route::WholeFirst:
    case Route::Whole: {
        if (route == Route::WholeFirst) {
            partial = partial && _converted.cacheKey() == before.converted_key &&
                      _converted.size() == stored;
            converted = partial ? convert_tiles(planes, colorspace, changes, _converted)
                                : convert_planes(planes, stored, colorspace, _converted);
        } else {
            // Formats swscale converts without SIMD, and those left to Qt, at the frame's own
            // size; the sampling reads that.
            if (mapped) frame.unmap();
            mapped = false;
            converted = convert(frame, _converted) && _converted.size() == stored;
        }
        if (!converted) break;
        const Planes whole = planes_of(_converted);
        _sampling->prepare(whole, stored, target, _rotation);
        if (partial) parts = _sampling->changed_parts(changes);
        const Coefficients none{};
        for (const QRect &part : partial ? parts : std::vector<QRect>{QRect(QPoint(), target)})
            _sampling->convert(whole, none, part, image);
        break;
    }
    case Route::Tables: {
        _sampling->prepare(planes, stored, target, _rotation);
        if (partial) parts = _sampling->changed_parts(changes);
        const Coefficients k = coefficients(colorspace, planes.full_range);
        if (hdr.hdr()) _tone->prepare(hdr, colorspace, planes.full_range);
        for (const QRect &part : partial ? parts : std::vector<QRect>{QRect(QPoint(), target)})
            _sampling->convert(planes, k, part, image, hdr.hdr() ? _tone.get() : nullptr);
        converted = true;
        break;
    }
    }
    if (!converted) return finish(false);

    _shown.frame = source;
    _shown.image_key = image.cacheKey();
    _shown.converted_key = route == Route::WholeFirst ? _converted.cacheKey() : 0;
    _shown.target = target;
    _shown.rotation = _rotation;
    _shown.route = route;
    _shown.colorspace = colorspace;
    _shown.facts = facts;
    _shown.hdr = hdr;
    if (changed) {
        if (partial) {
            changed->setRects(parts.data(), int(parts.size()));
        } else {
            *changed = QRegion(QRect(QPoint(), target));
        }
    }
    return finish(true);
}

void FrameConverter::set_stream_range(bool full_range)
{
    _stream_full_range = full_range;
}

QImage frame_to_image(const QVideoFrame &frame)
{
    FrameConverter converter;
    QImage image;
    if (!converter.convert(frame, image)) return QImage();
    return image;
}
