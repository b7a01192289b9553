#include "video/yuvrows.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline int high(int a, int b)
{
    return (a * b) >> 16;
}

inline uchar clamp8(int value)
{
    return uchar(qBound(0, (value + 4) >> 3, 255));
}

#if defined(__SSE2__)
// The coefficients in SSE2 registers, made once a row: `out` may alias anything, so the
// compiler would read them again after every store.
struct Lanes
{
    explicit Lanes(const Coefficients &k)
        : y_offset(_mm_set1_epi16(k.y_offset)), y(_mm_set1_epi16(k.y)), v_r(_mm_set1_epi16(k.v_r)),
          u_g(_mm_set1_epi16(k.u_g)), v_g(_mm_set1_epi16(k.v_g)), u_b(_mm_set1_epi16(k.u_b))
    {}
    __m128i y_offset, y, v_r, u_g, v_g, u_b;
};

// Eight pixels of 14-bit Y, U and V to BGRA at `out`.
inline void yuv8_sse2(__m128i y, __m128i u, __m128i v, const Lanes k, uchar *out)
{
    const __m128i yr =
        _mm_add_epi16(_mm_mulhi_epi16(_mm_sub_epi16(y, k.y_offset), k.y), _mm_set1_epi16(4));
    u = _mm_sub_epi16(u, _mm_set1_epi16(8192));
    v = _mm_sub_epi16(v, _mm_set1_epi16(8192));
    const __m128i r = _mm_srai_epi16(_mm_add_epi16(yr, _mm_mulhi_epi16(v, k.v_r)), 3);
    const __m128i g = _mm_srai_epi16(
        _mm_sub_epi16(_mm_sub_epi16(yr, _mm_mulhi_epi16(u, k.u_g)), _mm_mulhi_epi16(v, k.v_g)), 3);
    const __m128i b = _mm_srai_epi16(_mm_add_epi16(yr, _mm_mulhi_epi16(u, k.u_b)), 3);
    const __m128i r8 = _mm_packus_epi16(r, r);
    const __m128i g8 = _mm_packus_epi16(g, g);
    const __m128i b8 = _mm_packus_epi16(b, b);
    const __m128i bg = _mm_unpacklo_epi8(b8, g8);
    const __m128i ra = _mm_unpacklo_epi8(r8, _mm_set1_epi8(char(0xff)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi16(bg, ra));
}
#endif

// One pixel of 14-bit Y, U and V to BGRA at `out`.
inline void yuv_pixel(int y14, int u14, int v14, const Coefficients &k, uchar *out)
{
    const int y = high(y14 - k.y_offset, k.y);
    const int u = u14 - 8192;
    const int v = v14 - 8192;
    out[0] = clamp8(y + high(u, k.u_b));
    out[1] = clamp8(y - high(u, k.u_g) - high(v, k.v_g));
    out[2] = clamp8(y + high(v, k.v_r));
    out[3] = 0xff;
}

} // namespace

Coefficients coefficients(int colorspace, bool full_range)
{
    double kr = 0.2126, kb = 0.0722; // BT.709
    if (colorspace == SWS_CS_ITU601) {
        kr = 0.299;
        kb = 0.114;
    } else if (colorspace == SWS_CS_BT2020) {
        kr = 0.2627;
        kb = 0.0593;
    }
    const double kg = 1.0 - kr - kb;
    const double ky = full_range ? 1.0 : 255.0 / 219.0;
    const double kc = full_range ? 1.0 : 255.0 / 224.0;
    auto fixed = [](double value) { return qint16(std::lround(value * 8192.0)); };
    return {qint16(full_range ? 0 : 16 << 6),   fixed(ky),
            fixed(2 * (1 - kr) * kc),           fixed(2 * kb * (1 - kb) / kg * kc),
            fixed(2 * kr * (1 - kr) / kg * kc), fixed(2 * (1 - kb) * kc)};
}

// One row of 14-bit Y, U and V (`count` of them) to BGRA.
void yuv_row(const qint16 *ys, const qint16 *us, const qint16 *vs, int count, const Coefficients &k,
             uchar *out)
{
    int x = 0;
#if defined(__SSE2__)
    const Lanes lanes(k);
    for (; x + 8 <= count; x += 8) {
        auto load = [x](const qint16 *values) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + x));
        };
        yuv8_sse2(load(ys), load(us), load(vs), lanes, out + 4 * x);
    }
#endif
    for (; x < count; ++x)
        yuv_pixel(ys[x], us[x], vs[x], k, out + 4 * x);
}

// One row of 8-bit Y, U and V (`count` of them) to BGRA.
void yuv_row(const uchar *ys, const uchar *us, const uchar *vs, int count, const Coefficients &k,
             uchar *out)
{
    int x = 0;
#if defined(__SSE2__)
    const Lanes lanes(k);
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= count; x += 8) {
        auto load = [x, zero](const uchar *values) {
            return _mm_slli_epi16(
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(values + x)),
                                  zero),
                6);
        };
        yuv8_sse2(load(ys), load(us), load(vs), lanes, out + 4 * x);
    }
#endif
    for (; x < count; ++x)
        yuv_pixel(ys[x] << 6, us[x] << 6, vs[x] << 6, k, out + 4 * x);
}

void gather_run(const uchar *start, bool wide, int count, int halve, int step, int shift, int mask,
                int up, int down, qint16 *out)
{
    int x = 0;
#if defined(__SSE2__)
    // Values of up to 16 bits, logical shifts: (value >> shift) & mask, then << up, >> down.
    if (step == (wide ? 2 : 1) && (halve == 0 || halve == 1)) {
        const __m128i right = _mm_cvtsi32_si128(shift);
        const __m128i left = _mm_cvtsi32_si128(up);
        const __m128i down_by = _mm_cvtsi32_si128(down);
        const __m128i masked = _mm_set1_epi16(short(mask));
        const __m128i zero = _mm_setzero_si128();
        auto finish = [&](__m128i values, int at) {
            values = _mm_and_si128(_mm_srl_epi16(values, right), masked);
            values = _mm_srl_epi16(_mm_sll_epi16(values, left), down_by);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at), values);
        };
        // Eight target pixels read 8 components, or 4 when each is read twice.
        const int per_group = halve ? 4 : 8;
        for (; x + 8 <= count; x += 8) {
            const uchar *at = start + (x >> halve) * step;
            __m128i values;
            if (wide)
                values = per_group == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(at))
                                        : _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at));
            else if (per_group == 8)
                values =
                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(at)), zero);
            else
                values = _mm_unpacklo_epi8(_mm_cvtsi32_si128([at] {
                                               int four;
                                               std::memcpy(&four, at, 4);
                                               return four;
                                           }()),
                                           zero);
            if (halve) values = _mm_unpacklo_epi16(values, values);
            finish(values, x);
        }
    }
#endif
    for (; x < count; ++x) {
        const uchar *at = start + (x >> halve) * step;
        int value;
        if (wide) {
            quint16 word;
            std::memcpy(&word, at, 2);
            value = (word >> shift) & mask;
        } else {
            value = *at;
        }
        out[x] = qint16((value << up) >> down);
    }
}

void pixel_run(const uchar *start, int count, int halve, uchar *out)
{
    if (halve == 0) {
        std::memcpy(out, start, size_t(count) * 4);
        return;
    }
    int x = 0;
#if defined(__SSE2__)
    if (halve == 1) {
        for (; x + 8 <= count; x += 8) {
            const __m128i four =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(start + (x >> 1) * 4));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x * 4),
                             _mm_unpacklo_epi32(four, four));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x * 4 + 16),
                             _mm_unpackhi_epi32(four, four));
        }
    }
#endif
    for (; x < count; ++x)
        std::memcpy(out + x * 4, start + (x >> halve) * 4, 4);
}

void opaque_bgra(uchar *pixels, int count, const RgbOrder &order)
{
    int x = 0;
    if (order.bgra()) {
#if defined(__SSE2__)
        const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
        for (; x + 4 <= count; x += 4) {
            auto *at = reinterpret_cast<__m128i *>(pixels + x * 4);
            _mm_storeu_si128(at, _mm_or_si128(_mm_loadu_si128(at), alpha));
        }
#endif
        for (; x < count; ++x)
            pixels[x * 4 + 3] = 0xff;
        return;
    }
#if defined(__SSE2__)
    if (order.rgba()) { // red and blue change places
        const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
        const __m128i green = _mm_set1_epi32(0x0000ff00);
        const __m128i low = _mm_set1_epi32(0x000000ff);
        for (; x + 4 <= count; x += 4) {
            auto *at = reinterpret_cast<__m128i *>(pixels + x * 4);
            const __m128i four = _mm_loadu_si128(at);
            const __m128i red = _mm_slli_epi32(_mm_and_si128(four, low), 16);
            const __m128i blue = _mm_and_si128(_mm_srli_epi32(four, 16), low);
            _mm_storeu_si128(at, _mm_or_si128(_mm_or_si128(red, blue),
                                              _mm_or_si128(_mm_and_si128(four, green), alpha)));
        }
    }
#endif
    for (; x < count; ++x) {
        uchar *pixel = pixels + x * 4;
        const uchar r = pixel[order.r], g = pixel[order.g], b = pixel[order.b];
        pixel[0] = b;
        pixel[1] = g;
        pixel[2] = r;
        pixel[3] = 0xff;
    }
}
