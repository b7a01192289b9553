#include "video/tonemap.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using Matrix = std::array<std::array<double, 3>, 3>;

Matrix multiply(const Matrix &a, const Matrix &b)
{
    Matrix m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m[i][j] += a[i][k] * b[k][j];
    return m;
}

Matrix inverse(const Matrix &m)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Matrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The cofactor of (j, i) over the determinant.
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            r[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
        }
    return r;
}

// Linear RGB of the primaries (x, y of red, green and blue) to CIE XYZ, D65 white.
Matrix rgb_to_xyz(const double (&primaries)[3][2])
{
    const double white_x = 0.3127, white_y = 0.3290;
    Matrix p{};
    for (int c = 0; c < 3; ++c) {
        const double x = primaries[c][0], y = primaries[c][1];
        p[0][c] = x / y;
        p[1][c] = 1.0;
        p[2][c] = (1.0 - x - y) / y;
    }
    const Matrix to_rgb = inverse(p);
    const double white[3] = {white_x / white_y, 1.0, (1.0 - white_x - white_y) / white_y};
    for (int c = 0; c < 3; ++c) {
        const double s =
            to_rgb[c][0] * white[0] + to_rgb[c][1] * white[1] + to_rgb[c][2] * white[2];
        for (int row = 0; row < 3; ++row)
            p[row][c] *= s;
    }
    return p;
}

// SMPTE ST 2084's EOTF, 1.0 at 10000 cd/m2.
double pq_to_linear(double e)
{
    if (e <= 0) return 0;
    const double m1 = 0.1593017578125, m2 = 78.84375;
    const double c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double p = std::pow(e, 1.0 / m2);
    return std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
}

// ARIB STD-B67's inverse OETF, 1.0 at the signal's top.
double hlg_to_scene(double e)
{
    const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    e = std::max(e, 0.0);
    return e <= 0.5 ? e * e / 3.0 : (std::exp((e - c) / a) + b) / 12.0;
}

// The Hable curve's constants as libavfilter's tonemap filter has them.
constexpr double kA = 0.15, kB = 0.50, kC = 0.10, kD = 0.20, kE = 0.02, kF = 0.30;

double hable(double in)
{
    return (in * (in * kA + kB * kC) + kD * kE) / (in * (in * kA + kB) + kD * kF) - kE / kF;
}

// The table of the last step: the float's bits shifted down by this leave its exponent and the
// first 8 bits of its mantissa.
constexpr int kGammaShift = 15;
constexpr float kGammaFloor = 5.9604644775390625e-8f; // 2^-24: lower is black
inline quint32 bits_of(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}
inline float float_of(quint32 bits)
{
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}
const int kGammaBase = int(bits_of(kGammaFloor) >> kGammaShift);
const int kGammaSize = int(bits_of(1.0f) >> kGammaShift) - kGammaBase + 1;

inline int high(int a, int b)
{
    return (a * b) >> 16;
}

} // namespace

double signal_peak(HdrSignal::Transfer transfer, double max_cll, double mastering_max)
{
    if (max_cll > 0) return max_cll / 100.0;
    if (mastering_max > 0) return mastering_max / 100.0;
    return transfer == HdrSignal::Transfer::Pq ? 100.0 : 10.0;
}

HdrSignal hdr_signal(const QVideoFrameFormat &format)
{
    HdrSignal signal;
    if (format.colorTransfer() == QVideoFrameFormat::ColorTransfer_ST2084)
        signal.transfer = HdrSignal::Transfer::Pq;
    else if (format.colorTransfer() == QVideoFrameFormat::ColorTransfer_STD_B67)
        signal.transfer = HdrSignal::Transfer::Hlg;
    else
        return signal;
    // QVideoFrameFormat::maxLuminance() gives 10000 (PQ) or 1500 (HLG) when nothing was set.
    // Qt 6.4's FFmpeg backend (QFFmpegVideoBuffer::maxNits) sets it to 10000 times the
    // mastering display's max luminance: it takes FFmpeg's value, already in cd/m2, for one in
    // units of 0.0001 cd/m2. Any real display so gives far more than those defaults.
    double mastering = format.maxLuminance();
    const double unset = signal.transfer == HdrSignal::Transfer::Pq ? 10000.0 : 1500.0;
    mastering = mastering > unset ? mastering / 10000.0 : 0.0;
    signal.peak = signal_peak(signal.transfer, 0.0, mastering);
    return signal;
}

HdrSignal hdr_signal(int transfer, double max_cll, double mastering_max)
{
    HdrSignal signal;
    if (transfer == AVCOL_TRC_SMPTE2084)
        signal.transfer = HdrSignal::Transfer::Pq;
    else if (transfer == AVCOL_TRC_ARIB_STD_B67)
        signal.transfer = HdrSignal::Transfer::Hlg;
    else
        return signal;
    signal.peak = signal_peak(signal.transfer, max_cll, mastering_max);
    return signal;
}

void ToneMap::prepare(const HdrSignal &signal, int colorspace, bool full_range)
{
    if (signal == _signal && colorspace == _colorspace && full_range == _full_range &&
        !_linear.empty())
        return;
    _signal = signal;
    _colorspace = colorspace;
    _full_range = full_range;
    _k = coefficients(colorspace, full_range);

    // zscale's linear light at npl=100: PQ's 10000 cd/m2 is 100.0; HLG's display light (its
    // 1000 cd/m2 reference display) is 10.0, each component raised to 1.2 alone.
    _linear.resize(4096);
    for (int i = 0; i < 4096; ++i) {
        const double e = double(i) / kOne;
        const double light = signal.transfer == HdrSignal::Transfer::Pq
                                 ? 100.0 * pq_to_linear(e)
                                 : 10.0 * std::pow(hlg_to_scene(e), 1.2);
        _linear[size_t(i)] = float(light);
    }

    static const double bt2020[3][2] = {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}};
    static const double bt709[3][2] = {{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}};
    const Matrix gamut = multiply(inverse(rgb_to_xyz(bt709)), rgb_to_xyz(bt2020));
    for (int i = 0; i < 9; ++i)
        _gamut[i] = float(gamut[size_t(i / 3)][size_t(i % 3)]);

    // hable(x) is x (a (1 - e/f) x + bc - b e/f) / (x (a x + b) + d f), as de - d f e/f is 0:
    // the scale hable(sig) / hable(peak) / sig is one division, with nothing cancelling near 0.
    const double peak = hable(std::max(signal.peak, 1e-6));
    _curve = {float(kA * (1 - kE / kF) / peak), float((kB * kC - kB * kE / kF) / peak), float(kA),
              float(kB), float(kD * kF)};

    // Each entry is the value at the middle of its span of floats.
    _gamma.resize(size_t(kGammaSize));
    for (int j = 0; j < kGammaSize; ++j) {
        const quint32 low = quint32(j + kGammaBase) << kGammaShift;
        const double middle =
            j + 1 == kGammaSize
                ? 1.0
                : 0.5 * (double(float_of(low)) + double(float_of(low + (1u << kGammaShift))));
        _gamma[size_t(j)] =
            uchar(qBound(0L, std::lround(255.0 * std::pow(middle, 1.0 / 2.4)), 255L));
    }
}

void ToneMap::pixels(const qint16 *ys, const qint16 *us, const qint16 *vs, int count,
                     uchar *out) const
{
    const float *m = _gamut;
    const float floor = kGammaFloor;
    for (int x = 0; x < count; ++x) {
        const int y2 = (ys[x] - _k.y_offset) * 2;
        const int u2 = (us[x] - 8192) * 2;
        const int v2 = (vs[x] - 8192) * 2;
        const int yr = high(y2, _k.y);
        const int code[3] = {yr + high(v2, _k.v_r), yr - high(u2, _k.u_g) - high(v2, _k.v_g),
                             yr + high(u2, _k.u_b)};
        float light[3];
        for (int c = 0; c < 3; ++c)
            light[c] = _linear[size_t(qBound(0, code[c], 4095))];
        float rgb[3];
        for (int c = 0; c < 3; ++c)
            rgb[c] = m[3 * c] * light[0] + m[3 * c + 1] * light[1] + m[3 * c + 2] * light[2];
        float sig = rgb[0] > rgb[1] ? rgb[0] : rgb[1];
        sig = sig > rgb[2] ? sig : rgb[2];
        sig = sig > 1e-6f ? sig : 1e-6f;
        const float factor =
            (_curve[0] * sig + _curve[1]) / (sig * (sig * _curve[2] + _curve[3]) + _curve[4]);
        uchar *pixel = out + 4 * x;
        for (int c = 0; c < 3; ++c) {
            float value = rgb[c] * factor;
            value = value > floor ? value : floor;
            value = value < 1.0f ? value : 1.0f;
            pixel[2 - c] = _gamma[size_t(int(bits_of(value) >> kGammaShift) - kGammaBase)];
        }
        pixel[3] = 0xff;
    }
}

#if defined(__SSE2__)
namespace {

// Table entries for lanes First to First + 3 of eight 16-bit indices.
template <int First> inline __m128 lookup(const float *table, __m128i indices)
{
    return _mm_setr_ps(
        table[_mm_extract_epi16(indices, First)], table[_mm_extract_epi16(indices, First + 1)],
        table[_mm_extract_epi16(indices, First + 2)], table[_mm_extract_epi16(indices, First + 3)]);
}

// Pixel I of four from 16-bit indices into the 8-bit table: red and green in `rg` (red in lanes
// 0 to 3), blue in `bb`'s first four lanes.
template <int I> inline quint32 bgra(const uchar *gamma, __m128i rg, __m128i bb)
{
    return quint32(gamma[_mm_extract_epi16(bb, I)]) |
           quint32(gamma[_mm_extract_epi16(rg, I + 4)]) << 8 |
           quint32(gamma[_mm_extract_epi16(rg, I)]) << 16 | 0xff000000u;
}

} // namespace
#endif

void ToneMap::row(const qint16 *ys, const qint16 *us, const qint16 *vs, int count, uchar *out) const
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i y_offset = _mm_set1_epi16(_k.y_offset), half = _mm_set1_epi16(8192);
    const __m128i ky = _mm_set1_epi16(_k.y), kvr = _mm_set1_epi16(_k.v_r),
                  kug = _mm_set1_epi16(_k.u_g), kvg = _mm_set1_epi16(_k.v_g),
                  kub = _mm_set1_epi16(_k.u_b);
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(4095);
    const float *linear = _linear.data();
    const uchar *gamma = _gamma.data();
    // The constants in registers, made once a row (`out` may alias anything, so the compiler
    // would read them again after every store).
    const __m128 m0 = _mm_set1_ps(_gamut[0]), m1 = _mm_set1_ps(_gamut[1]),
                 m2 = _mm_set1_ps(_gamut[2]), m3 = _mm_set1_ps(_gamut[3]),
                 m4 = _mm_set1_ps(_gamut[4]), m5 = _mm_set1_ps(_gamut[5]),
                 m6 = _mm_set1_ps(_gamut[6]), m7 = _mm_set1_ps(_gamut[7]),
                 m8 = _mm_set1_ps(_gamut[8]);
    const __m128 p = _mm_set1_ps(_curve[0]), q = _mm_set1_ps(_curve[1]), a = _mm_set1_ps(_curve[2]),
                 b_ = _mm_set1_ps(_curve[3]), df = _mm_set1_ps(_curve[4]),
                 least = _mm_set1_ps(1e-6f), floor = _mm_set1_ps(kGammaFloor),
                 one = _mm_set1_ps(1.0f);
    const __m128i base = _mm_set1_epi32(kGammaBase);
    // Four pixels from their linear light to BGRA at `pixel`.
    auto four = [&](__m128 lr, __m128 lg, __m128 lb, uchar * pixel) __attribute__((always_inline))
    {
        const __m128 r =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(m0, lr), _mm_mul_ps(m1, lg)), _mm_mul_ps(m2, lb));
        const __m128 g =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(m3, lr), _mm_mul_ps(m4, lg)), _mm_mul_ps(m5, lb));
        const __m128 b =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(m6, lr), _mm_mul_ps(m7, lg)), _mm_mul_ps(m8, lb));
        const __m128 sig = _mm_max_ps(_mm_max_ps(_mm_max_ps(r, g), b), least);
        const __m128 factor =
            _mm_div_ps(_mm_add_ps(_mm_mul_ps(p, sig), q),
                       _mm_add_ps(_mm_mul_ps(sig, _mm_add_ps(_mm_mul_ps(sig, a), b_)), df));
        auto index = [&](__m128 value) {
            value = _mm_min_ps(_mm_max_ps(_mm_mul_ps(value, factor), floor), one);
            return _mm_sub_epi32(_mm_srli_epi32(_mm_castps_si128(value), kGammaShift), base);
        };
        const __m128i blue = index(b);
        const __m128i rg = _mm_packs_epi32(index(r), index(g));
        const __m128i bb = _mm_packs_epi32(blue, blue);
        const quint32 pixels[4] = {bgra<0>(gamma, rg, bb), bgra<1>(gamma, rg, bb),
                                   bgra<2>(gamma, rg, bb), bgra<3>(gamma, rg, bb)};
        std::memcpy(pixel, pixels, 16);
    };
    for (; x + 8 <= count; x += 8) {
        auto load = [x](const qint16 *values) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + x));
        };
        const __m128i y2 = _mm_slli_epi16(_mm_sub_epi16(load(ys), y_offset), 1);
        const __m128i u2 = _mm_slli_epi16(_mm_sub_epi16(load(us), half), 1);
        const __m128i v2 = _mm_slli_epi16(_mm_sub_epi16(load(vs), half), 1);
        const __m128i yr = _mm_mulhi_epi16(y2, ky);
        auto clamp = [&](__m128i v) { return _mm_min_epi16(_mm_max_epi16(v, zero), top); };
        const __m128i r = clamp(_mm_add_epi16(yr, _mm_mulhi_epi16(v2, kvr)));
        const __m128i g = clamp(
            _mm_sub_epi16(_mm_sub_epi16(yr, _mm_mulhi_epi16(u2, kug)), _mm_mulhi_epi16(v2, kvg)));
        const __m128i b = clamp(_mm_add_epi16(yr, _mm_mulhi_epi16(u2, kub)));
        four(lookup<0>(linear, r), lookup<0>(linear, g), lookup<0>(linear, b), out + 4 * x);
        four(lookup<4>(linear, r), lookup<4>(linear, g), lookup<4>(linear, b), out + 4 * x + 16);
    }
#endif
    pixels(ys + x, us + x, vs + x, count - x, out + 4 * x);
}
