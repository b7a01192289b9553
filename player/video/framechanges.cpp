#include "video/framechanges.h"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <QtAlgorithms>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

size_t first_difference(const unsigned char *a, const unsigned char *b, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    auto load = [](const unsigned char *at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    };
    // Four lanes at a time while they are equal; the lane that differs is found below.
    for (; i + 64 <= count; i += 64) {
        const __m128i same =
            _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(load(a + i), load(b + i)),
                                        _mm_cmpeq_epi8(load(a + i + 16), load(b + i + 16))),
                          _mm_and_si128(_mm_cmpeq_epi8(load(a + i + 32), load(b + i + 32)),
                                        _mm_cmpeq_epi8(load(a + i + 48), load(b + i + 48))));
        if (_mm_movemask_epi8(same) != 0xffff) break;
    }
    for (; i + 16 <= count; i += 16) {
        const int same = _mm_movemask_epi8(_mm_cmpeq_epi8(load(a + i), load(b + i)));
        if (same != 0xffff) return i + qCountTrailingZeroBits(quint32(~same & 0xffff));
    }
#endif
    for (; i < count; ++i) {
        if (a[i] != b[i]) return i;
    }
    return count;
}

bool FrameChanges::compare(const Planes &now, const Planes &before, const QSize &size)
{
    _size = QSize();
    _columns = _rows = 0;
    _changed.clear();
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(now.format);
    if (!descriptor || now.format != before.format || size.isEmpty() ||
        (descriptor->flags &
         (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL)) ||
        descriptor->log2_chroma_w > 2 || descriptor->log2_chroma_h > 2)
        return false;
    const int planes = av_pix_fmt_count_planes(now.format);
    if (planes <= 0 || planes > 4) return false;
    for (int p = 0; p < planes; ++p) {
        if (!now.data[size_t(p)] || !before.data[size_t(p)] ||
            now.stride[size_t(p)] != before.stride[size_t(p)] || now.stride[size_t(p)] <= 0)
            return false;
    }
    const int width = size.width();
    const int height = size.height();
    const int columns = (width + kWidth - 1) / kWidth;
    const int rows = (height + kHeight - 1) / kHeight;
    _changed.assign(size_t(columns) * size_t(rows), 0);
    _starts.resize(size_t(columns) + 1);

    for (int p = 0; p < planes; ++p) {
        // Planes 1 and 2 are subsampled vertically (as libavutil lays frames out).
        const int y_shift = (p == 1 || p == 2) ? descriptor->log2_chroma_h : 0;
        const int plane_height = AV_CEIL_RSHIFT(height, y_shift);
        for (int column = 0; column <= columns; ++column) {
            const int bytes =
                av_image_get_linesize(now.format, std::min(column * kWidth, width), p);
            if (bytes < 0 || bytes > now.stride[size_t(p)]) return false;
            _starts[size_t(column)] = size_t(bytes);
        }
        const unsigned char *a = now.data[size_t(p)];
        const unsigned char *b = before.data[size_t(p)];
        const size_t stride = size_t(now.stride[size_t(p)]);
        // Every column but the last is as wide as the first.
        const size_t tile_bytes = _starts[1];
        if (tile_bytes == 0) return false;
        for (int row = 0; row < rows; ++row) {
            unsigned char *flags = _changed.data() + size_t(row) * size_t(columns);
            const int first_line = (row * kHeight) >> y_shift;
            const int end_line = std::min(((row + 1) * kHeight) >> y_shift, plane_height);
            for (int line = first_line; line < end_line; ++line) {
                const unsigned char *la = a + size_t(line) * stride;
                const unsigned char *lb = b + size_t(line) * stride;
                // The line is scanned for its first difference; the tile holding it is marked
                // and the scan goes on at the next tile not marked yet (a plane after the first
                // reads only what the planes before left open).
                size_t tile = 0;
                while (tile < size_t(columns)) {
                    while (tile < size_t(columns) && flags[tile])
                        ++tile;
                    size_t end = tile;
                    while (end < size_t(columns) && !flags[end])
                        ++end;
                    size_t from = _starts[tile];
                    const size_t to = _starts[end];
                    while (from < to) {
                        const size_t at = from + first_difference(la + from, lb + from, to - from);
                        if (at >= to) break;
                        const size_t hit = std::min(at / tile_bytes, size_t(columns) - 1);
                        flags[hit] = 1;
                        from = _starts[hit + 1];
                    }
                    tile = end;
                }
            }
        }
    }
    _size = size;
    _columns = columns;
    _rows = rows;
    return true;
}

bool FrameChanges::any() const
{
    return std::find(_changed.begin(), _changed.end(), 1) != _changed.end();
}

int FrameChanges::count() const
{
    return int(std::count(_changed.begin(), _changed.end(), 1));
}

QRect FrameChanges::tile(int column, int row) const
{
    const int x = column * kWidth;
    const int y = row * kHeight;
    return QRect(x, y, std::min(kWidth, _size.width() - x), std::min(kHeight, _size.height() - y));
}
