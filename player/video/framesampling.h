// Where each pixel of the show's picture reads in a decoded frame, and the conversion of any
// rectangle of the picture through those tables (the frame converter's one pass).
#pragma once

#include "video/frameplanes.h"
#include "video/yuvrows.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <array>
#include <vector>

class FrameChanges;
class ToneMap;

// The tables of one frame layout (pixel format and strides: YUV, or packed RGB of four bytes a
// pixel such as a converted BGRA frame), one
// stored size, one turn and one target size. The picture is the frame turned clockwise by the
// rotation and scaled to the target with the sampling of QPainter's fast drawImage.
class FrameSampling
{
public:
    // Makes the tables for frames laid out as `planes`, kept while nothing of that changes.
    void prepare(const Planes &planes, const QSize &stored, const QSize &target, int rotation);

    // Converts the part `rect` of the picture (target pixels) from `planes` into `image`, an
    // RGB32 image of the target size; no pixel outside `rect` is written. With `tone`, YUV is
    // converted by its tone mapping (prepared for these frames) instead of by `k`.
    void convert(const Planes &planes, const Coefficients &k, const QRect &rect, QImage &image,
                 const ToneMap *tone = nullptr) const;

    // The parts of the picture that read a changed tile of `changes` (a frame of the stored
    // size): disjoint rectangles in bands of equal height, sorted by top, then left, none
    // touching another of its band (QRegion::setRects' form).
    std::vector<QRect> changed_parts(const FrameChanges &changes) const;

    // The same for a frame shown at its own size, upright.
    static std::vector<QRect> changed_tiles(const FrameChanges &changes);

private:
    void build(const Planes &planes);

    QSize _stored;
    QSize _target;
    int _rotation = -1;
    AVPixelFormat _format = AV_PIX_FMT_NONE;
    std::array<int, 4> _stride{};
    // QPainter's sampling: the upright column (row) each target column (row) reads, and the
    // first target column (row) that reads upright column (row) u or a later one.
    std::vector<int> _painted_columns;
    std::vector<int> _painted_rows;
    std::vector<int> _first_column;
    std::vector<int> _first_row;
    QSize _painted_source, _painted_target;
    // The byte offset of component c of the target pixel (x, y) in plane c's data is
    // columns[c][x] + rows[c][y] (for a turned picture a target column walks down a source
    // column, so the roles of the two tables swap).
    std::array<std::vector<qint32>, 3> _columns;
    std::array<std::vector<qint32>, 3> _rows;
    // Scratch rows: one target row of each component, as 14-bit values or as bytes.
    mutable std::array<std::vector<qint16>, 3> _line;
    mutable std::array<std::vector<uchar>, 3> _bytes;
    // The second chroma component lies a fixed distance after the first in every target column
    // (separate planes of one layout, or interleaved): one table serves both.
    bool _chroma_together = false;
    qint32 _chroma_distance = 0;
    // A component read straight along a source row (at the frame's own size, not turned):
    // target pixel x reads component (x >> run_halve) of the row, run_step bytes apart; -1 when
    // the table is anything else.
    std::array<int, 3> _run_halve{{-1, -1, -1}};
    std::array<int, 3> _run_step{};
    // Where packed RGB keeps its colours.
    RgbOrder _order;
};
