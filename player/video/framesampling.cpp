#include "video/framesampling.h"

#include "video/framechanges.h"
#include "video/frameconverter.h"
#include "video/tonemap.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <QPainter>

#include <algorithm>
#include <cstring>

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

namespace {

// For a sampling table that never goes back, the first target position that reads source
// position u or a later one, for u from 0 to `source` (empty when the table goes back).
std::vector<int> first_readers(const std::vector<int> &table, int source)
{
    if (!std::is_sorted(table.begin(), table.end())) return {};
    std::vector<int> first(size_t(source) + 1);
    for (int u = 0; u <= source; ++u)
        first[size_t(u)] = int(std::lower_bound(table.begin(), table.end(), u) - table.begin());
    return first;
}

} // namespace

void FrameSampling::prepare(const Planes &planes, const QSize &stored, const QSize &target,
                            int rotation)
{
    const bool turned = rotation == 90 || rotation == 270;
    const QSize upright = turned ? stored.transposed() : stored;
    if (_painted_source != upright || _painted_target != target) {
        _painted_columns = painter_sampling(upright.width(), target.width());
        _painted_rows = painter_sampling(upright.height(), target.height());
        _first_column = first_readers(_painted_columns, upright.width());
        _first_row = first_readers(_painted_rows, upright.height());
        _painted_source = upright;
        _painted_target = target;
        _rotation = -1; // the byte tables follow
    }
    if (_rotation != rotation || _stored != stored || _target != target ||
        _format != planes.format || _stride != planes.stride) {
        _rotation = rotation;
        _stored = stored;
        _target = target;
        _format = planes.format;
        _stride = planes.stride;
        build(planes);
    }
}

void FrameSampling::build(const Planes &planes)
{
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(planes.format);
    const bool bgra = packed_rgb(planes.format); // one table for the four bytes of a pixel
    const int components = bgra ? 1 : 3;
    if (bgra)
        _order = RgbOrder{descriptor->comp[0].offset, descriptor->comp[1].offset,
                          descriptor->comp[2].offset};
    const int w = _stored.width(), h = _stored.height();
    for (int c = 0; c < components; ++c) {
        const AVComponentDescriptor &component = descriptor->comp[c];
        const bool chroma = c > 0;
        const int x_shift = chroma ? descriptor->log2_chroma_w : 0;
        const int y_shift = chroma ? descriptor->log2_chroma_h : 0;
        const int step = bgra ? 4 : component.step;
        const int offset = bgra ? 0 : component.offset;
        const qint32 stride = planes.stride[component.plane];
        // Byte offsets of stored column sx and stored row sy.
        auto column = [&](int sx) { return qint32((sx >> x_shift) * step + offset); };
        auto row = [&](int sy) { return qint32((sy >> y_shift) * stride); };
        auto &columns = _columns[size_t(c)];
        auto &rows = _rows[size_t(c)];
        columns.resize(size_t(_target.width()));
        rows.resize(size_t(_target.height()));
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
        for (int x = 0; x < _target.width(); ++x)
            columns[size_t(x)] = reads(_painted_columns[size_t(x)], true);
        for (int y = 0; y < _target.height(); ++y)
            rows[size_t(y)] = reads(_painted_rows[size_t(y)], false);
        _run_halve[size_t(c)] = -1;
        _run_step[size_t(c)] = step;
        for (int halve : {0, 1}) {
            bool run = true;
            for (int x = 0; x < _target.width() && run; ++x)
                run = columns[size_t(x)] == columns[0] + (x >> halve) * step;
            if (run) {
                _run_halve[size_t(c)] = halve;
                break;
            }
        }
        _line[size_t(c)].assign(size_t((_target.width() + 7) & ~7), 0);
        _bytes[size_t(c)].assign(size_t((_target.width() + 7) & ~7), 0);
    }
    _chroma_together = components == 3;
    if (_chroma_together) {
        _chroma_distance = _columns[2][0] - _columns[1][0];
        for (int x = 0; x < _target.width() && _chroma_together; ++x)
            _chroma_together = _columns[2][size_t(x)] - _columns[1][size_t(x)] == _chroma_distance;
    }
}

void FrameSampling::convert(const Planes &planes, const Coefficients &k, const QRect &rect,
                            QImage &image, const ToneMap *tone) const
{
    const QRect part = rect & QRect(QPoint(0, 0), _target);
    if (part.isEmpty()) return;
    const int x0 = part.left();
    const int count = part.width();
    const qsizetype out_stride = image.bytesPerLine();
    uchar *out = image.bits();
    // A run read along the row starts on an even target pixel when each component is read
    // twice; from an odd one the table is read instead.
    auto runs = [x0](int halve) { return halve == 0 || (halve == 1 && (x0 & 1) == 0); };

    if (packed_rgb(planes.format)) {
        const qint32 *columns = _columns[0].data() + x0;
        for (int y = part.top(); y <= part.bottom(); ++y) {
            uchar *line = out + y * out_stride + 4 * x0;
            if (y > part.top() && _rows[0][size_t(y)] == _rows[0][size_t(y - 1)]) {
                std::memcpy(line, line - out_stride, size_t(count) * 4);
                continue;
            }
            const uchar *base = planes.data[0] + _rows[0][size_t(y)];
            if (runs(_run_halve[0])) { // along the row: copied, or each pixel twice
                pixel_run(base + columns[0], count, _run_halve[0], line);
            } else {
                for (int x = 0; x < count; ++x)
                    std::memcpy(line + 4 * x, base + columns[x], 4);
            }
            if (!planes.opaque) opaque_bgra(line, count, _order);
        }
        return;
    }

    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(planes.format);
    const bool bytes_only =
        !wide(descriptor->comp[0]) && !wide(descriptor->comp[1]) && !wide(descriptor->comp[2]);
    for (int y = part.top(); y <= part.bottom(); ++y) {
        uchar *line = out + y * out_stride + 4 * x0;
        if (y > part.top() && _rows[0][size_t(y)] == _rows[0][size_t(y - 1)] &&
            _rows[1][size_t(y)] == _rows[1][size_t(y - 1)]) {
            std::memcpy(line, line - out_stride, size_t(count) * 4);
            continue;
        }
        if (bytes_only && _chroma_together && !tone) {
            // 8-bit components: two offset tables, bytes in, the conversion eight at a time.
            const uchar *ybase =
                planes.data[size_t(descriptor->comp[0].plane)] + _rows[0][size_t(y)];
            const uchar *ubase =
                planes.data[size_t(descriptor->comp[1].plane)] + _rows[1][size_t(y)];
            const uchar *vbase = planes.data[size_t(descriptor->comp[2].plane)] +
                                 _rows[2][size_t(y)] + _chroma_distance;
            const qint32 *luma = _columns[0].data() + x0;
            const qint32 *chroma = _columns[1].data() + x0;
            // Components read straight along their rows need no copy.
            const uchar *ys = ybase + luma[0];
            if (_run_halve[0] != 0 || _run_step[0] != 1) {
                uchar *gathered = _bytes[0].data();
                for (int x = 0; x < count; ++x)
                    gathered[x] = ybase[luma[x]];
                ys = gathered;
            }
            const uchar *us = ubase + chroma[0];
            const uchar *vs = vbase + chroma[0];
            if (_run_halve[1] != 0 || _run_step[1] != 1) {
                uchar *u_gathered = _bytes[1].data();
                uchar *v_gathered = _bytes[2].data();
                for (int x = 0; x < count; ++x) {
                    const qint32 c = chroma[x];
                    u_gathered[x] = ubase[c];
                    v_gathered[x] = vbase[c];
                }
                us = u_gathered;
                vs = v_gathered;
            }
            yuv_row(ys, us, vs, count, k, line);
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            const AVComponentDescriptor &component = descriptor->comp[c];
            const uchar *base = planes.data[size_t(component.plane)] + _rows[size_t(c)][size_t(y)];
            const qint32 *columns = _columns[size_t(c)].data() + x0;
            const int depth = component.depth;
            const int up = depth < 14 ? 14 - depth : 0;
            const int down = depth > 14 ? depth - 14 : 0;
            const int mask = (1 << depth) - 1;
            const int shift = wide(component) ? component.shift : 0;
            qint16 *values = _line[size_t(c)].data();
            if (_run_halve[size_t(c)] >= 0 && runs(_run_halve[size_t(c)]))
                gather_run(base + columns[0], wide(component), count, _run_halve[size_t(c)],
                           _run_step[size_t(c)], shift, mask, up, down, values);
            else if (wide(component))
                gather<true>(base, columns, count, shift, mask, up, down, values);
            else
                gather<false>(base, columns, count, 0, mask, up, down, values);
        }
        if (tone)
            tone->row(_line[0].data(), _line[1].data(), _line[2].data(), count, line);
        else
            yuv_row(_line[0].data(), _line[1].data(), _line[2].data(), count, k, line);
    }
}

namespace {

// The upright picture's pixels that a stored tile becomes when the picture is turned
// clockwise by `rotation`, in a stored frame of `size`.
QRect upright_of(const QRect &tile, const QSize &size, int rotation)
{
    const int w = size.width(), h = size.height();
    const int x0 = tile.left(), x1 = tile.right() + 1, y0 = tile.top(), y1 = tile.bottom() + 1;
    switch (rotation) {
    case 90:
        return QRect(QPoint(h - y1, x0), QPoint(h - y0 - 1, x1 - 1));
    case 180:
        return QRect(QPoint(w - x1, h - y1), QPoint(w - x0 - 1, h - y0 - 1));
    case 270:
        return QRect(QPoint(y0, w - x1), QPoint(y1 - 1, w - x0 - 1));
    default:
        return tile;
    }
}

// The rectangles that runs of changed tiles become, band by band: the upright tile grid is
// walked row by row, each run of changed tiles along a row mapped by `place` (an upright
// rectangle to its target rectangle, empty where no target pixel reads it).
template <typename Place>
std::vector<QRect> banded_parts(const FrameChanges &changes, int rotation, Place place)
{
    const bool turned = rotation == 90 || rotation == 270;
    const int columns = changes.columns(), rows = changes.rows();
    const int across = turned ? rows : columns;
    const int down = turned ? columns : rows;
    // The stored tile at upright tile (a, b).
    auto stored = [&](int a, int b) {
        switch (rotation) {
        case 90:
            return QPoint(b, rows - 1 - a);
        case 180:
            return QPoint(columns - 1 - a, rows - 1 - b);
        case 270:
            return QPoint(columns - 1 - b, a);
        default:
            return QPoint(a, b);
        }
    };
    auto changed = [&](int a, int b) {
        const QPoint tile = stored(a, b);
        return changes.changed(tile.x(), tile.y());
    };
    auto upright = [&](int a, int b) {
        const QPoint tile = stored(a, b);
        return upright_of(changes.tile(tile.x(), tile.y()), changes.size(), rotation);
    };
    std::vector<QRect> parts;
    for (int b = 0; b < down; ++b) {
        const size_t band = parts.size();
        for (int a = 0; a < across;) {
            if (!changed(a, b)) {
                ++a;
                continue;
            }
            int end = a;
            while (end < across && changed(end, b))
                ++end;
            const QRect part = place(upright(a, b).united(upright(end - 1, b)));
            a = end;
            if (part.isEmpty()) continue;
            if (parts.size() > band && parts.back().right() + 1 == part.left())
                parts.back().setRight(part.right());
            else
                parts.push_back(part);
        }
    }
    return parts;
}

} // namespace

std::vector<QRect> FrameSampling::changed_parts(const FrameChanges &changes) const
{
    if (_first_column.empty() || _first_row.empty() || changes.size() != _stored)
        return {QRect(QPoint(0, 0), _target)};
    return banded_parts(changes, _rotation, [this](const QRect &upright) {
        const int x0 = _first_column[size_t(upright.left())];
        const int x1 = _first_column[size_t(upright.right()) + 1];
        const int y0 = _first_row[size_t(upright.top())];
        const int y1 = _first_row[size_t(upright.bottom()) + 1];
        return QRect(x0, y0, x1 - x0, y1 - y0);
    });
}

std::vector<QRect> FrameSampling::changed_tiles(const FrameChanges &changes)
{
    return banded_parts(changes, 0, [](const QRect &tile) { return tile; });
}
