// Rows of YUV to BGRA in fixed point (SSE2 where the compiler has it), and rows of BGRA pixels
// read along a row, for the frame converter.
#pragma once

#include <QtGlobal>

#include <cstring>

// Fixed-point YUV to RGB: components normalised to 14 bits, coefficients with 13 fractional
// bits, products of the high halves (as SSE2's pmulhw) and sums with 3 fractional bits.
struct Coefficients
{
    qint16 y_offset, y, v_r, u_g, v_g, u_b;
};

// The coefficients of a colour space (swscale's SWS_CS_*) and range.
Coefficients coefficients(int colorspace, bool full_range);

// One row of 14-bit Y, U and V (`count` of them) to BGRA.
void yuv_row(const qint16 *ys, const qint16 *us, const qint16 *vs, int count, const Coefficients &k,
             uchar *out);
// One row of 8-bit Y, U and V (`count` of them) to BGRA.
void yuv_row(const uchar *ys, const uchar *us, const uchar *vs, int count, const Coefficients &k,
             uchar *out);

// Reads `count` components at `base` + `offset[x]` into 14-bit values.
template <bool Wide>
void gather(const uchar *base, const qint32 *offset, int count, int shift, int mask, int up,
            int down, qint16 *out)
{
    for (int x = 0; x < count; ++x) {
        int value;
        if (Wide) {
            quint16 word;
            std::memcpy(&word, base + offset[x], 2);
            value = (word >> shift) & mask;
        } else {
            value = base[offset[x]];
        }
        out[x] = qint16((value << up) >> down);
    }
}

// The same as gather() for a run of components `step` bytes apart, each read by `1 << halve`
// target pixels in turn (offsets[x] = (x >> halve) * step): a row at its own size, its chroma
// halved or not. SSE2 for the planar layouts (step 1 or 2), read straight along the row.
void gather_run(const uchar *start, bool wide, int count, int halve, int step, int shift, int mask,
                int up, int down, qint16 *out);

// `count` 4-byte pixels from `start` to `out`, each source pixel read by `1 << halve` target
// pixels in turn (halve 0: a copy; 1: each pixel twice, a picture at twice its width).
void pixel_run(const uchar *start, int count, int halve, uchar *out);

// Where a packed RGB format of four bytes a pixel keeps its red, green and blue bytes (BGRA's
// by default: blue first).
struct RgbOrder
{
    int r = 2, g = 1, b = 0;
    bool bgra() const { return r == 2 && g == 1 && b == 0; }
    bool rgba() const { return r == 0 && g == 1 && b == 2; }
};

// `count` pixels of four bytes in place made opaque BGRA (QImage's RGB32): the bytes of `order`
// put in BGRA's places, the fourth byte 0xff (an alpha or unused byte is left out).
void opaque_bgra(uchar *pixels, int count, const RgbOrder &order);
