#include "frameimage.h"

#include "framelayout.h"
#include "yuvrows.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <QPainter>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cstring>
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

// `image` as an RGB32 image of `size` with padded rows: kept when it is one already and
// nothing else shares it.
bool ensure_image(QImage &image, const QSize &size)
{
    if (image.size() != size || image.format() != QImage::Format_RGB32 ||
        image.bytesPerLine() < padded_stride(size.width()) || !image.isDetached())
        image = padded_image(size.width(), size.height());
    return !image.isNull();
}

// Formats whose conversion swscale does with its own SIMD converters, whole rows at a time, at
// the frame's own size: 8-bit 4:2:0 and 4:2:2 (its 10-bit conversion is no faster than the
// tables' own).
bool converted_fast(AVPixelFormat format)
{
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV422P;
}

} // namespace

std::vector<int> painter_sampling(int source, int target)
{
    std::vector<int> table(size_t(std::max(0, target)));
    if (source <= 0 || target <= 0) return table;
    // Column numbers as colours (up to 2^24 columns), drawn as the surface draws its picture.
    QImage numbers(source, 1, QImage::Format_RGB32);
    auto *row = reinterpret_cast<QRgb *>(numbers.scanLine(0));
    for (int x = 0; x < source; ++x)
        row[x] = 0xff000000u | quint32(x);
    QImage drawn(target, 1, QImage::Format_RGB32);
    drawn.fill(0xff000000u);
    {
        QPainter painter(&drawn);
        painter.drawImage(QRect(0, 0, target, 1), numbers);
    }
    const auto *result = reinterpret_cast<const QRgb *>(drawn.constScanLine(0));
    for (int x = 0; x < target; ++x)
        table[size_t(x)] = std::min(int(result[x] & 0xffffffu), source - 1);
    return table;
}

// Where each target pixel reads: the byte offset of its component c in plane c's data is
// columns[c][x] + rows[c][y] (for a turned picture a target column walks down a source column,
// so the roles of the two tables swap). The tables hold for one source layout and target size.
struct FrameConverter::Tables
{
    QSize source;
    QSize target;
    int rotation = -1;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    std::array<int, 4> stride{};
    std::array<std::vector<qint32>, 3> columns;
    std::array<std::vector<qint32>, 3> rows;
    std::array<std::vector<qint16>, 3> line; // one target row of each component
    std::array<std::vector<uchar>, 3> bytes; // the same, for 8-bit components
    // The second chroma component lies a fixed distance after the first in every target column
    // (separate planes of one layout, or interleaved): one table serves both.
    bool chroma_together = false;
    qint32 chroma_distance = 0;
    // A component read straight along a source row (at the frame's own size, not turned):
    // target pixel x reads component (x >> run_halve) of the row, run_step bytes apart; -1 when
    // the table is anything else.
    std::array<int, 3> run_halve{{-1, -1, -1}};
    std::array<int, 3> run_step{};
    std::vector<int> painted_columns; // QPainter's sampling, cached by sizes
    std::vector<int> painted_rows;
    QSize painted_source, painted_target;
    QImage converted; // the frame at its own size, for formats left to Qt
};

FrameConverter::FrameConverter() : _tables(std::make_unique<Tables>()) {}

FrameConverter::~FrameConverter()
{
    sws_freeContext(_context);
}

bool FrameConverter::convert(const QVideoFrame &source, QImage &image)
{
    if (!source.isValid()) return false;
    QVideoFrame frame(source); // shares the buffer; mapping it does not copy
    if (frame.handleType() != QVideoFrame::NoHandle ||
        av_format(frame.pixelFormat()) == AV_PIX_FMT_NONE) {
        QImage converted = frame.toImage();
        if (converted.isNull()) return false;
        image = std::move(converted);
        return true;
    }
    const int width = frame.width();
    const int height = frame.height();
    if (width <= 0 || height <= 0 || !frame.map(QVideoFrame::ReadOnly)) return false;
    Planes planes;
    if (resolve(frame, _stream_format, _stream_full_range, planes) != Layout::Own) {
        frame.unmap();
        return false;
    }
    // Deeper formats that swscale reads as they are (an alpha plane is left out).
    AVPixelFormat input = planes.format;
    if (input == AV_PIX_FMT_YUVA444P10LE) input = AV_PIX_FMT_YUV444P10LE;
    if (input == AV_PIX_FMT_YUVA422P10LE) input = AV_PIX_FMT_YUV422P10LE;
    _context = sws_getCachedContext(_context, width, height, input, width, height, AV_PIX_FMT_BGRA,
                                    SWS_POINT, nullptr, nullptr, nullptr);
    if (!_context || !ensure_image(image, QSize(width, height))) {
        frame.unmap();
        return false;
    }
    const int *matrix = sws_getCoefficients(sws_colorspace(frame.surfaceFormat()));
    sws_setColorspaceDetails(_context, matrix, planes.full_range ? 1 : 0, matrix, 1, 0, 1 << 16,
                             1 << 16);
    // BGRA in memory is QImage's Format_RGB32 (0xffRRGGBB) on little-endian machines.
    uchar *dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    const int rows =
        sws_scale(_context, planes.data.data(), planes.stride.data(), 0, height, dst, dst_stride);
    frame.unmap();
    return rows == height;
}

FrameConverter::Result FrameConverter::render(const QVideoFrame &source, const QSize &target,
                                              QImage &image)
{
    if (!source.isValid() || target.isEmpty()) return Result::Failed;
    QVideoFrame frame(source);
    const QSize stored = frame.size();
    if (stored.isEmpty()) return Result::Failed;
    const bool turned = _rotation == 90 || _rotation == 270;
    const QSize upright = turned ? stored.transposed() : stored;
    Tables &t = *_tables;
    if (t.painted_source != upright || t.painted_target != target) {
        t.painted_columns = painter_sampling(upright.width(), target.width());
        t.painted_rows = painter_sampling(upright.height(), target.height());
        t.painted_source = upright;
        t.painted_target = target;
        t.rotation = -1; // the byte tables follow
    }

    Planes planes;
    const AVPixFmtDescriptor *descriptor = nullptr;
    bool mapped = false;
    if (frame.handleType() == QVideoFrame::NoHandle) {
        if (!frame.map(QVideoFrame::ReadOnly)) return Result::Failed;
        mapped = true;
        const Layout layout = resolve(frame, _stream_format, _stream_full_range, planes);
        if (layout == Layout::Unsupported) {
            frame.unmap();
            _unsupported = QString::fromLatin1(av_get_pix_fmt_name(AVPixelFormat(_stream_format)));
            return Result::Unsupported;
        }
        descriptor = av_pix_fmt_desc_get(planes.format);
        // For those formats, converting the whole frame first and then reading one pixel of
        // it for each pixel shown costs less than reading each shown pixel's three components
        // and converting it, unless the picture shows under a third of the frame's area
        // (bench/convertbench, 1080p: 1.9 against 2.8 ms a frame on 1280x800, 3.0 against
        // 8.7 on 2560x1440; 2160p on 1920x1080: 3.7 ms in one pass, 5 for swscale alone).
        const bool own_size = _rotation == 0 && target == stored;
        const qint64 shown = qint64(target.width()) * target.height();
        const qint64 whole = qint64(stored.width()) * stored.height();
        const bool whole_first = converted_fast(planes.format) && !own_size && 3 * shown >= whole;
        if (layout != Layout::Own || !own_yuv(planes.format) || whole_first) {
            frame.unmap();
            mapped = false;
        }
    }
    if (!mapped) {
        // The frame converted at its own size (by swscale, or by Qt for any other format), and
        // the sampling reads that.
        if (!convert(frame, t.converted)) return Result::Failed;
        if (t.converted.size() != stored) return Result::Failed;
        planes = Planes();
        planes.format = AV_PIX_FMT_BGRA;
        planes.data[0] = t.converted.constBits();
        planes.stride[0] = int(t.converted.bytesPerLine());
        descriptor = av_pix_fmt_desc_get(AV_PIX_FMT_BGRA);
    }

    // At the frame's own size, upright, swscale's own converters are faster than reading
    // through the tables; the picture is the same.
    if (mapped && _rotation == 0 && target == stored && converted_fast(planes.format)) {
        frame.unmap();
        return convert(frame, image) ? Result::Converted : Result::Failed;
    }

    if (t.rotation != _rotation || t.source != stored || t.target != target ||
        t.format != planes.format || t.stride != planes.stride) {
        t.rotation = _rotation;
        t.source = stored;
        t.target = target;
        t.format = planes.format;
        t.stride = planes.stride;
        const int components = planes.format == AV_PIX_FMT_BGRA ? 1 : 3;
        for (int c = 0; c < components; ++c) {
            const AVComponentDescriptor &component = descriptor->comp[c];
            const bool chroma = c > 0 && planes.format != AV_PIX_FMT_BGRA;
            const int x_shift = chroma ? descriptor->log2_chroma_w : 0;
            const int y_shift = chroma ? descriptor->log2_chroma_h : 0;
            const int step = planes.format == AV_PIX_FMT_BGRA ? 4 : component.step;
            const int offset = planes.format == AV_PIX_FMT_BGRA ? 0 : component.offset;
            const qint32 stride = planes.stride[component.plane];
            // Byte offsets of stored column sx and stored row sy.
            auto column = [&](int sx) { return qint32((sx >> x_shift) * step + offset); };
            auto row = [&](int sy) { return qint32((sy >> y_shift) * stride); };
            const int w = stored.width(), h = stored.height();
            auto &columns = t.columns[size_t(c)];
            auto &rows = t.rows[size_t(c)];
            columns.resize(size_t(target.width()));
            rows.resize(size_t(target.height()));
            // The byte offset a target column (across) or row (down) reads, from the upright
            // picture's column or row `u` that the painter samples there.
            auto reads = [&](int u, bool across) {
                switch (_rotation) {
                case 90:
                    return across ? row(h - 1 - u) : column(u);
                case 180:
                    return across ? column(w - 1 - u) : row(h - 1 - u);
                case 270:
                    return across ? row(u) : column(w - 1 - u);
                default:
                    return across ? column(u) : row(u);
                }
            };
            for (int x = 0; x < target.width(); ++x)
                columns[size_t(x)] = reads(t.painted_columns[size_t(x)], true);
            for (int y = 0; y < target.height(); ++y)
                rows[size_t(y)] = reads(t.painted_rows[size_t(y)], false);
            t.run_halve[size_t(c)] = -1;
            t.run_step[size_t(c)] = step;
            for (int halve : {0, 1}) {
                bool run = true;
                for (int x = 0; x < target.width() && run; ++x)
                    run = columns[size_t(x)] == columns[0] + (x >> halve) * step;
                if (run) {
                    t.run_halve[size_t(c)] = halve;
                    break;
                }
            }
            t.line[size_t(c)].assign(size_t((target.width() + 7) & ~7), 0);
            t.bytes[size_t(c)].assign(size_t((target.width() + 7) & ~7), 0);
        }
        t.chroma_together = components == 3;
        if (t.chroma_together) {
            t.chroma_distance = t.columns[2][0] - t.columns[1][0];
            for (int x = 0; x < target.width() && t.chroma_together; ++x)
                t.chroma_together =
                    t.columns[2][size_t(x)] - t.columns[1][size_t(x)] == t.chroma_distance;
        }
    }

    if (!ensure_image(image, target)) {
        if (mapped) frame.unmap();
        return Result::Failed;
    }
    const int width = target.width();
    const qsizetype out_stride = image.bytesPerLine();
    uchar *out = image.bits();
    if (planes.format == AV_PIX_FMT_BGRA) {
        const auto &columns = t.columns[0];
        for (int y = 0; y < target.height(); ++y) {
            uchar *line = out + y * out_stride;
            if (y > 0 && t.rows[0][size_t(y)] == t.rows[0][size_t(y - 1)]) {
                std::memcpy(line, line - out_stride, size_t(width) * 4);
                continue;
            }
            const uchar *base = planes.data[0] + t.rows[0][size_t(y)];
            if (t.run_halve[0] >= 0) { // along the row: copied, or each pixel twice
                pixel_run(base + columns[0], width, t.run_halve[0], line);
                continue;
            }
            auto *pixels = reinterpret_cast<quint32 *>(line);
            for (int x = 0; x < width; ++x)
                std::memcpy(&pixels[x], base + columns[size_t(x)], 4);
        }
        return Result::Converted;
    }

    const Coefficients k = coefficients(sws_colorspace(frame.surfaceFormat()), planes.full_range);
    const bool bytes_only =
        !wide(descriptor->comp[0]) && !wide(descriptor->comp[1]) && !wide(descriptor->comp[2]);
    for (int y = 0; y < target.height(); ++y) {
        uchar *line = out + y * out_stride;
        if (y > 0 && t.rows[0][size_t(y)] == t.rows[0][size_t(y - 1)] &&
            t.rows[1][size_t(y)] == t.rows[1][size_t(y - 1)]) {
            std::memcpy(line, line - out_stride, size_t(width) * 4);
            continue;
        }
        if (bytes_only && t.chroma_together) {
            // 8-bit components: two offset tables, bytes in, the conversion eight at a time.
            const uchar *ybase =
                planes.data[size_t(descriptor->comp[0].plane)] + t.rows[0][size_t(y)];
            const uchar *ubase =
                planes.data[size_t(descriptor->comp[1].plane)] + t.rows[1][size_t(y)];
            const uchar *vbase = planes.data[size_t(descriptor->comp[2].plane)] +
                                 t.rows[2][size_t(y)] + t.chroma_distance;
            const qint32 *luma = t.columns[0].data();
            const qint32 *chroma = t.columns[1].data();
            // Components read straight along their rows need no copy.
            const uchar *ys = ybase + luma[0];
            if (t.run_halve[0] != 0 || t.run_step[0] != 1) {
                uchar *gathered = t.bytes[0].data();
                for (int x = 0; x < width; ++x)
                    gathered[x] = ybase[luma[x]];
                ys = gathered;
            }
            const uchar *us = ubase + chroma[0];
            const uchar *vs = vbase + chroma[0];
            if (t.run_halve[1] != 0 || t.run_step[1] != 1) {
                uchar *u_gathered = t.bytes[1].data();
                uchar *v_gathered = t.bytes[2].data();
                for (int x = 0; x < width; ++x) {
                    const qint32 c = chroma[x];
                    u_gathered[x] = ubase[c];
                    v_gathered[x] = vbase[c];
                }
                us = u_gathered;
                vs = v_gathered;
            }
            yuv_row(ys, us, vs, width, k, line);
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            const AVComponentDescriptor &component = descriptor->comp[c];
            const uchar *base = planes.data[size_t(component.plane)] + t.rows[size_t(c)][size_t(y)];
            const int depth = component.depth;
            const int up = depth < 14 ? 14 - depth : 0;
            const int down = depth > 14 ? depth - 14 : 0;
            const int mask = (1 << depth) - 1;
            if (t.run_halve[size_t(c)] >= 0)
                gather_run(base + t.columns[size_t(c)][0], wide(component), width,
                           t.run_halve[size_t(c)], t.run_step[size_t(c)],
                           wide(component) ? component.shift : 0, mask, up, down,
                           t.line[size_t(c)].data());
            else if (wide(component))
                gather<true>(base, t.columns[size_t(c)], width, component.shift, mask, up, down,
                             t.line[size_t(c)].data());
            else
                gather<false>(base, t.columns[size_t(c)], width, 0, mask, up, down,
                              t.line[size_t(c)].data());
        }
        yuv_row(t.line[0].data(), t.line[1].data(), t.line[2].data(), width, k, line);
    }
    frame.unmap();
    return Result::Converted;
}

void FrameConverter::set_stream_format(int pixel_format, bool full_range)
{
    _stream_format = pixel_format;
    _stream_full_range = full_range;
}

QImage frame_to_image(const QVideoFrame &frame)
{
    FrameConverter converter;
    QImage image;
    if (!converter.convert(frame, image)) return QImage();
    return image;
}
