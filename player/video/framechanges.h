// Which parts of a decoded frame differ from the frame before it, in tiles of 32 x 16 pixels:
// the show's surface converts and paints only those.
#pragma once

#include "video/frameplanes.h"

#include <QRect>
#include <QSize>

#include <cstddef>
#include <vector>

// The tiles of a frame (kWidth x kHeight pixels; the last column and row may be smaller) that
// hold a byte in any plane that differs between two frames of the same layout. A tile holds
// whole chroma samples of every subsampled format, so the pixels of an unchanged tile read
// exactly the bytes they read before.
class FrameChanges
{
public:
    static constexpr int kWidth = 32;
    static constexpr int kHeight = 16;

    // Compares every plane of `now` with `before`, two frames of `size` in the same pixel
    // format and strides. False, with nothing known, when they can't be compared so.
    bool compare(const Planes &now, const Planes &before, const QSize &size);

    const QSize &size() const { return _size; }
    int columns() const { return _columns; }
    int rows() const { return _rows; }
    bool changed(int column, int row) const
    {
        return _changed[size_t(row) * size_t(_columns) + size_t(column)] != 0;
    }
    // Whether any tile changed, and how many did.
    bool any() const;
    int count() const;
    // The frame's pixels that tile (column, row) covers.
    QRect tile(int column, int row) const;

private:
    QSize _size;
    int _columns = 0;
    int _rows = 0;
    std::vector<unsigned char> _changed;
    std::vector<size_t> _starts; // the first byte of each tile column in one plane's row
};

// The offset of the first byte at which `a` and `b` differ within `count` bytes (`count` when
// they are the same).
size_t first_difference(const unsigned char *a, const unsigned char *b, size_t count);
