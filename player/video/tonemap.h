// HDR video (PQ or HLG, BT.2020) shown on an SDR display: the tone mapping of FFmpeg's standard
// conversion (zscale to linear light, BT.2020 to BT.709 primaries, the tonemap filter's Hable
// curve, zscale back to BT.709), done with tables made once per stream.
#pragma once

#include "video/yuvrows.h"

#include <QVideoFrameFormat>

#include <array>
#include <vector>

// What a stream's tone mapping needs: its transfer and its signal peak, in linear light where
// 1.0 is 100 cd/m2 (SDR white).
struct HdrSignal
{
    enum class Transfer { None, Pq, Hlg };
    Transfer transfer = Transfer::None;
    double peak = 0;

    bool hdr() const { return transfer != Transfer::None; }
    bool operator==(const HdrSignal &other) const
    {
        return transfer == other.transfer && peak == other.peak;
    }
    bool operator!=(const HdrSignal &other) const { return !(*this == other); }
};

// The signal peak as libavfilter's tonemap filter finds it in a frame: the content's MaxCLL,
// else the mastering display's max luminance, else 10000 cd/m2 for PQ and 1000 for HLG (all in
// cd/m2, 0 or less where the stream does not say), divided by 100.
double signal_peak(HdrSignal::Transfer transfer, double max_cll, double mastering_max);

// The transfer and peak of a frame from what Qt 6.4's frame format carries: the transfer, and
// the mastering display's max luminance (its MaxCLL is not passed on).
HdrSignal hdr_signal(const QVideoFrameFormat &format);

// The same from FFmpeg's own facts of a frame: its transfer (AVColorTransferCharacteristic), its
// MaxCLL and its mastering display's max luminance (cd/m2, 0 where not known).
HdrSignal hdr_signal(int transfer, double max_cll, double mastering_max);

// Y'CbCr of an HDR stream to BGRA for an SDR display, a pixel at a time as FFmpeg's chain does:
// Y'CbCr to R'G'B' with the stream's matrix and range; each component to linear light (PQ:
// 10000 cd/m2 at 100.0; HLG: zimg's display light, its inverse OETF raised to 1.2 per
// component, 1000 cd/m2 at 10.0); BT.2020 to BT.709 primaries; r, g and b scaled by
// hable(sig) / hable(peak) / sig, sig their largest; each back through BT.1886's inverse
// (x^(1/2.4), what zscale's display-referred BT.709 is); 8 bits, full range.
//
// R'G'B' comes in fixed point as yuvrows does it, on a 12-bit scale (4080 is 1.0), and goes to
// linear light through a table of 4096; the primaries and the curve are computed in single
// precision, four pixels at a time with SSE2; the last step reads a table by the float's
// exponent and first 8 bits of its mantissa (256 steps an octave, down to 2^-24). The SSE2 and
// the plain path give the same bytes.
class ToneMap
{
public:
    // Makes the tables for `signal` (an HDR one) and frames of colour matrix `colorspace`
    // (swscale's SWS_CS_*) and range; kept while none of those change.
    void prepare(const HdrSignal &signal, int colorspace, bool full_range);

    // One row of 14-bit Y, U and V (`count` of them, as FrameSampling gathers them) to BGRA.
    void row(const qint16 *ys, const qint16 *us, const qint16 *vs, int count, uchar *out) const;

    const HdrSignal &signal() const { return _signal; }

    // R'G'B' component value on the fixed-point scale that stands for 1.0.
    static constexpr int kOne = 4080;

private:
    void pixels(const qint16 *ys, const qint16 *us, const qint16 *vs, int count, uchar *out) const;

    HdrSignal _signal;
    int _colorspace = -1;
    bool _full_range = false;
    Coefficients _k{};
    std::vector<float> _linear;    // R'G'B' (0 to 4095) to linear light
    float _gamut[9] = {};          // BT.2020 to BT.709, linear, row by row
    std::array<float, 5> _curve{}; // the scale's p, q, a, b, df: (p x + q) / (x (a x + b) + df)
    std::vector<uchar> _gamma;     // linear light to 8 bits, by the float's top bits
};
