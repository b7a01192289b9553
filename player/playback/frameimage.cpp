#include "frameimage.h"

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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The swscale name of a frame's pixel format; AV_PIX_FMT_NONE for those left to Qt. YV12 is
// I420 with the chroma planes swapped (see `plane_order`).
AVPixelFormat av_format(QVideoFrameFormat::PixelFormat format)
{
    using F = QVideoFrameFormat;
    static const std::pair<F::PixelFormat, AVPixelFormat> formats[] = {
        {F::Format_YUV420P, AV_PIX_FMT_YUV420P},     {F::Format_YV12, AV_PIX_FMT_YUV420P},
        {F::Format_YUV422P, AV_PIX_FMT_YUV422P},     {F::Format_YUV420P10, AV_PIX_FMT_YUV420P10LE},
        {F::Format_NV12, AV_PIX_FMT_NV12},           {F::Format_NV21, AV_PIX_FMT_NV21},
        {F::Format_P010, AV_PIX_FMT_P010LE},         {F::Format_P016, AV_PIX_FMT_P016LE},
        {F::Format_UYVY, AV_PIX_FMT_UYVY422},        {F::Format_YUYV, AV_PIX_FMT_YUYV422},
    };
    for (const auto &[qt, av] : formats) {
        if (qt == format) return av;
    }
    return AV_PIX_FMT_NONE;
}

// What the backend labels a stream's format when it hands it over unchanged: the formats it
// knows by their own label, every other RGB format as RGBA8888, every other format deeper than
// 8 bits as P016 and the rest as YUV420P (and it never converts them).
QVideoFrameFormat::PixelFormat backend_label(AVPixelFormat format)
{
    using F = QVideoFrameFormat;
    static const std::pair<AVPixelFormat, F::PixelFormat> known[] = {
        {AV_PIX_FMT_ARGB, F::Format_ARGB8888},       {AV_PIX_FMT_0RGB, F::Format_XRGB8888},
        {AV_PIX_FMT_BGRA, F::Format_BGRA8888},       {AV_PIX_FMT_BGR0, F::Format_BGRX8888},
        {AV_PIX_FMT_ABGR, F::Format_ABGR8888},       {AV_PIX_FMT_0BGR, F::Format_XBGR8888},
        {AV_PIX_FMT_RGBA, F::Format_RGBA8888},       {AV_PIX_FMT_RGB0, F::Format_RGBX8888},
        {AV_PIX_FMT_YUV422P, F::Format_YUV422P},     {AV_PIX_FMT_YUV420P, F::Format_YUV420P},
        {AV_PIX_FMT_YUV420P10, F::Format_YUV420P10}, {AV_PIX_FMT_UYVY422, F::Format_UYVY},
        {AV_PIX_FMT_YUYV422, F::Format_YUYV},        {AV_PIX_FMT_NV12, F::Format_NV12},
        {AV_PIX_FMT_NV21, F::Format_NV21},           {AV_PIX_FMT_GRAY8, F::Format_Y8},
        {AV_PIX_FMT_GRAY16, F::Format_Y16},          {AV_PIX_FMT_P010, F::Format_P010},
        {AV_PIX_FMT_P016, F::Format_P016},
    };
    for (const auto &[av, qt] : known) {
        if (av == format) return qt;
    }
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor) return F::Format_Invalid;
    if (descriptor->flags & AV_PIX_FMT_FLAG_RGB) return F::Format_RGBA8888;
    return descriptor->comp[0].depth > 8 ? F::Format_P016 : F::Format_YUV420P;
}

// The deprecated full-range ("J") formats as their plain twins; the range is set separately.
AVPixelFormat without_range(AVPixelFormat format, bool *full_range)
{
    static const std::pair<AVPixelFormat, AVPixelFormat> twins[] = {
        {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P}, {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P},
        {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P}, {AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUV440P},
        {AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_YUV411P},
    };
    for (const auto &[full, plain] : twins) {
        if (format == full) {
            *full_range = true;
            return plain;
        }
    }
    return format;
}

// A YUV format this file converts itself: three colour components (an alpha plane is left
// out) of 8 to 16 bits, in bytes or little-endian words.
bool own_yuv(AVPixelFormat format)
{
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor || descriptor->nb_components < 3 ||
        (descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                              AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                              AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BE)))
        return false;
    for (int c = 0; c < 3; ++c) {
        if (descriptor->comp[c].depth < 8 || descriptor->comp[c].depth > 16) return false;
    }
    return true;
}

// Whether a component is stored in 16-bit words (else in bytes).
bool wide(const AVComponentDescriptor &component)
{
    return component.depth + component.shift > 8;
}

// The AVPixelFormat a frame's label stands for in the backend (AV_PIX_FMT_NONE for labels it
// never gives).
AVPixelFormat labelled_as(QVideoFrameFormat::PixelFormat label)
{
    static const AVPixelFormat known[] = {
        AV_PIX_FMT_ARGB,    AV_PIX_FMT_0RGB,    AV_PIX_FMT_BGRA,      AV_PIX_FMT_BGR0,
        AV_PIX_FMT_ABGR,    AV_PIX_FMT_0BGR,    AV_PIX_FMT_RGBA,      AV_PIX_FMT_RGB0,
        AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10, AV_PIX_FMT_UYVY422,
        AV_PIX_FMT_YUYV422, AV_PIX_FMT_NV12,    AV_PIX_FMT_NV21,      AV_PIX_FMT_GRAY8,
        AV_PIX_FMT_GRAY16,  AV_PIX_FMT_P010,    AV_PIX_FMT_P016};
    for (const AVPixelFormat format : known) {
        if (backend_label(format) == label) return format;
    }
    return AV_PIX_FMT_NONE;
}

// Whether a frame labelled `label` may really hold the 8-bit stream format `real`: the backend
// labels every 8-bit planar YUV format it does not know as yuv420p, and the frame's planes
// must be wide enough for `real`.
bool label_hides(const QVideoFrame &frame, AVPixelFormat label, AVPixelFormat real)
{
    if (label != AV_PIX_FMT_YUV420P || real == AV_PIX_FMT_YUV420P) return false;
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(real);
    if (!descriptor || (descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) ||
        !(descriptor->flags & AV_PIX_FMT_FLAG_PLANAR) || descriptor->comp[0].depth != 8 ||
        av_pix_fmt_count_planes(real) < 3 || frame.planeCount() < 3)
        return false;
    int needed[4] = {};
    if (av_image_fill_linesizes(needed, real, frame.width()) < 0) return false;
    for (int plane = 0; plane < 3; ++plane) {
        if (frame.bytesPerLine(plane) < needed[plane]) return false;
    }
    return true;
}

// The decoded picture behind a frame of Qt 6.4's FFmpeg backend. For the deeper formats it
// labels P016 the backend maps only two of the three planes (its P016 has two), so the third
// is read from the decoder's own frame, which the backend's buffer holds: its video buffer
// keeps, after the base class's members (a virtual table, the handle type, a QRhi pointer), the
// label and then the AVFrame. Nothing is taken from there unless it is exactly what the
// mapping shows: the label, the first two planes' addresses and strides, and the size.
const AVFrame *backend_frame(const QVideoFrame &frame)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 4, 0) && QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    struct BackendBuffer
    {
        void *vtable;
        int handle_type;
        void *rhi;
        int pixel_format;
        AVFrame *frame;
    };
    const auto *buffer = reinterpret_cast<const BackendBuffer *>(frame.videoBuffer());
    if (!buffer || buffer->handle_type != int(QVideoFrame::NoHandle) || buffer->rhi ||
        buffer->pixel_format != int(frame.pixelFormat()) || !buffer->frame ||
        reinterpret_cast<quintptr>(buffer->frame) % alignof(AVFrame) != 0)
        return nullptr;
    const AVFrame *decoded = buffer->frame;
    if (decoded->width != frame.width() || decoded->height != frame.height() ||
        frame.planeCount() < 2 || decoded->data[0] != frame.bits(0) ||
        decoded->data[1] != frame.bits(1) || decoded->linesize[0] != frame.bytesPerLine(0) ||
        decoded->linesize[1] != frame.bytesPerLine(1))
        return nullptr;
    return decoded;
#else
    Q_UNUSED(frame);
    return nullptr;
#endif
}

int sws_colorspace(const QVideoFrameFormat &format)
{
    using F = QVideoFrameFormat;
    switch (format.colorSpace()) {
    case F::ColorSpace_BT709:
        return SWS_CS_ITU709;
    case F::ColorSpace_BT2020:
        return SWS_CS_BT2020;
    case F::ColorSpace_BT601:
        return SWS_CS_ITU601;
    default: // untagged: HD sizes are BT.709 by convention
        return format.frameHeight() >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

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

// A mapped frame, its planes and what they hold.
struct Planes
{
    AVPixelFormat format = AV_PIX_FMT_NONE;
    std::array<const uchar *, 4> data{};
    std::array<int, 4> stride{};
    bool full_range = false;
};

// Where a frame's planes are and what they really hold, for a mapped frame.
enum class Layout { Own, Qt, Unsupported };

Layout resolve(const QVideoFrame &frame, int stream_format, bool stream_full_range,
               Planes &planes)
{
    const QVideoFrameFormat format = frame.surfaceFormat();
    AVPixelFormat input = av_format(frame.pixelFormat());
    for (int plane = 0; plane < frame.planeCount() && plane < 4; ++plane) {
        planes.data[plane] = frame.bits(plane);
        planes.stride[plane] = frame.bytesPerLine(plane);
    }
    if (frame.pixelFormat() == QVideoFrameFormat::Format_YV12) { // V before U
        std::swap(planes.data[1], planes.data[2]);
        std::swap(planes.stride[1], planes.stride[2]);
    }
    bool full_range = stream_full_range;
    if (stream_format >= 0) {
        const AVPixelFormat stream = AVPixelFormat(stream_format);
        const AVPixelFormat real = without_range(stream, &full_range);
        // A stream the backend hands over under another format's label, unconverted.
        if (backend_label(stream) == frame.pixelFormat() &&
            labelled_as(frame.pixelFormat()) != real) {
            if (label_hides(frame, input, real)) {
                input = real;
            } else if (frame.pixelFormat() == QVideoFrameFormat::Format_P016 && own_yuv(real)) {
                const AVFrame *decoded = backend_frame(frame);
                if (!decoded || decoded->format != stream) return Layout::Unsupported;
                for (int plane = 0; plane < 4; ++plane) {
                    planes.data[size_t(plane)] = decoded->data[plane];
                    planes.stride[size_t(plane)] = decoded->linesize[plane];
                }
                input = real;
            } else {
                return Layout::Unsupported;
            }
        }
    }
    // The frame's own range wins; the stream's counts where the frame does not say.
    planes.full_range = format.colorRange() == QVideoFrameFormat::ColorRange_Full ||
                        (format.colorRange() == QVideoFrameFormat::ColorRange_Unknown &&
                         full_range);
    planes.format = input;
    if (input == AV_PIX_FMT_NONE) return Layout::Qt;
    return Layout::Own;
}

// Fixed-point YUV to RGB: components normalised to 14 bits, coefficients with 13 fractional
// bits, products of the high halves (as SSE2's pmulhw) and sums with 3 fractional bits.
struct Coefficients
{
    qint16 y_offset, y, v_r, u_g, v_g, u_b;
};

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
    return {qint16(full_range ? 0 : 16 << 6), fixed(ky),
            fixed(2 * (1 - kr) * kc),         fixed(2 * kb * (1 - kb) / kg * kc),
            fixed(2 * kr * (1 - kr) / kg * kc), fixed(2 * (1 - kb) * kc)};
}

inline int high(int a, int b)
{
    return (a * b) >> 16;
}

inline uchar clamp8(int value)
{
    return uchar(qBound(0, (value + 4) >> 3, 255));
}

#if defined(__SSE2__)
// Eight pixels of 14-bit Y, U and V to BGRA at `out`.
inline void yuv8_sse2(__m128i y, __m128i u, __m128i v, const Coefficients &k, uchar *out)
{
    const __m128i yr = _mm_add_epi16(
        _mm_mulhi_epi16(_mm_sub_epi16(y, _mm_set1_epi16(k.y_offset)), _mm_set1_epi16(k.y)),
        _mm_set1_epi16(4));
    u = _mm_sub_epi16(u, _mm_set1_epi16(8192));
    v = _mm_sub_epi16(v, _mm_set1_epi16(8192));
    const __m128i r = _mm_srai_epi16(_mm_add_epi16(yr, _mm_mulhi_epi16(v, _mm_set1_epi16(k.v_r))), 3);
    const __m128i g = _mm_srai_epi16(
        _mm_sub_epi16(_mm_sub_epi16(yr, _mm_mulhi_epi16(u, _mm_set1_epi16(k.u_g))),
                      _mm_mulhi_epi16(v, _mm_set1_epi16(k.v_g))),
        3);
    const __m128i b = _mm_srai_epi16(_mm_add_epi16(yr, _mm_mulhi_epi16(u, _mm_set1_epi16(k.u_b))), 3);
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

// One row of 14-bit Y, U and V (`count` of them) to BGRA.
void yuv_row(const qint16 *ys, const qint16 *us, const qint16 *vs, int count,
             const Coefficients &k, uchar *out)
{
    int x = 0;
#if defined(__SSE2__)
    for (; x + 8 <= count; x += 8) {
        auto load = [x](const qint16 *values) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(values + x));
        };
        yuv8_sse2(load(ys), load(us), load(vs), k, out + 4 * x);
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
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= count; x += 8) {
        auto load = [x, zero](const uchar *values) {
            return _mm_slli_epi16(
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(values + x)),
                                  zero),
                6);
        };
        yuv8_sse2(load(ys), load(us), load(vs), k, out + 4 * x);
    }
#endif
    for (; x < count; ++x)
        yuv_pixel(ys[x] << 6, us[x] << 6, vs[x] << 6, k, out + 4 * x);
}

// Reads `count` components at `base` + `offsets[x]` into 14-bit values.
template <bool Wide>
void gather(const uchar *base, const std::vector<qint32> &offsets, int count, int shift,
            int mask, int up, int down, qint16 *out)
{
    const qint32 *offset = offsets.data();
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
    std::vector<int> painted_columns;         // QPainter's sampling, cached by sizes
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
    const int rows = sws_scale(_context, planes.data.data(), planes.stride.data(), 0, height, dst,
                               dst_stride);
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
        if (layout != Layout::Own || !own_yuv(planes.format)) {
            frame.unmap();
            mapped = false;
        }
    }
    if (!mapped) {
        // Any other format: Qt converts it at its own size, and the sampling reads that.
        if (!convert(frame, t.converted)) return Result::Failed;
        if (t.converted.size() != stored) return Result::Failed;
        planes = Planes();
        planes.format = AV_PIX_FMT_BGRA;
        planes.data[0] = t.converted.constBits();
        planes.stride[0] = int(t.converted.bytesPerLine());
        descriptor = av_pix_fmt_desc_get(AV_PIX_FMT_BGRA);
    }

    // At the frame's own size, upright, swscale's own converters for 8-bit 4:2:0 and 4:2:2 and
    // 10-bit 4:2:0 (SIMD, whole rows) are faster than reading through the tables; the picture
    // is the same.
    if (mapped && _rotation == 0 && target == stored &&
        (planes.format == AV_PIX_FMT_YUV420P || planes.format == AV_PIX_FMT_YUV422P ||
         planes.format == AV_PIX_FMT_YUV420P10LE)) {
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
            for (int x = 0; x < target.width(); ++x) {
                const int ux = t.painted_columns[size_t(x)];
                switch (_rotation) {
                case 90: columns[size_t(x)] = row(h - 1 - ux); break;
                case 180: columns[size_t(x)] = column(w - 1 - ux); break;
                case 270: columns[size_t(x)] = row(ux); break;
                default: columns[size_t(x)] = column(ux); break;
                }
            }
            for (int y = 0; y < target.height(); ++y) {
                const int uy = t.painted_rows[size_t(y)];
                switch (_rotation) {
                case 90: rows[size_t(y)] = column(uy); break;
                case 180: rows[size_t(y)] = row(h - 1 - uy); break;
                case 270: rows[size_t(y)] = column(w - 1 - uy); break;
                default: rows[size_t(y)] = row(uy); break;
                }
            }
            t.line[size_t(c)].assign(size_t((target.width() + 7) & ~7), 0);
            t.bytes[size_t(c)].assign(size_t((target.width() + 7) & ~7), 0);
        }
        t.chroma_together = components == 3;
        if (t.chroma_together) {
            t.chroma_distance = t.columns[2][0] - t.columns[1][0];
            for (int x = 0; x < target.width() && t.chroma_together; ++x)
                t.chroma_together = t.columns[2][size_t(x)] - t.columns[1][size_t(x)] == t.chroma_distance;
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
            auto *pixels = reinterpret_cast<quint32 *>(line);
            for (int x = 0; x < width; ++x)
                std::memcpy(&pixels[x], base + columns[size_t(x)], 4);
        }
        return Result::Converted;
    }

    const Coefficients k = coefficients(sws_colorspace(frame.surfaceFormat()), planes.full_range);
    const bool bytes_only = !wide(descriptor->comp[0]) && !wide(descriptor->comp[1]) &&
                            !wide(descriptor->comp[2]);
    for (int y = 0; y < target.height(); ++y) {
        uchar *line = out + y * out_stride;
        if (y > 0 && t.rows[0][size_t(y)] == t.rows[0][size_t(y - 1)] &&
            t.rows[1][size_t(y)] == t.rows[1][size_t(y - 1)]) {
            std::memcpy(line, line - out_stride, size_t(width) * 4);
            continue;
        }
        if (bytes_only && t.chroma_together) {
            // 8-bit components: two offset tables, bytes in, the conversion eight at a time.
            const uchar *ybase = planes.data[size_t(descriptor->comp[0].plane)] + t.rows[0][size_t(y)];
            const uchar *ubase = planes.data[size_t(descriptor->comp[1].plane)] + t.rows[1][size_t(y)];
            const uchar *vbase = planes.data[size_t(descriptor->comp[2].plane)] +
                                 t.rows[2][size_t(y)] + t.chroma_distance;
            const qint32 *luma = t.columns[0].data();
            const qint32 *chroma = t.columns[1].data();
            uchar *ys = t.bytes[0].data();
            uchar *us = t.bytes[1].data();
            uchar *vs = t.bytes[2].data();
            for (int x = 0; x < width; ++x) {
                ys[x] = ybase[luma[x]];
                const qint32 c = chroma[x];
                us[x] = ubase[c];
                vs[x] = vbase[c];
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
            if (wide(component))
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
