// The show's frame conversion alone: CPU milliseconds per frame that FrameConverter::render takes
// for a decoder's frame of each row's size and format, to the place it gets on each row's
// display (fitted, as the surface places it), and swscale's conversion at the frame's own size
// beside it. Frames of random noise, the same every run; the HLG row's frames are tagged BT.2020
// and HLG, so render() tone maps them (swscale's own-size figure knows no transfer curve).
// Usage: vorlune_convertbench [SECONDS per row, default 2] [ROW: only the rows whose name holds
// this text]
#include "threadtime.h"
#include "video/fittedpicture.h"
#include "video/frameconverter.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstdio>

namespace {

QVideoFrame noise(const QSize &size, QVideoFrameFormat::PixelFormat format, bool hlg)
{
    QVideoFrameFormat frame_format(size, format);
    frame_format.setColorSpace(hlg ? QVideoFrameFormat::ColorSpace_BT2020
                                   : QVideoFrameFormat::ColorSpace_BT709);
    if (hlg) frame_format.setColorTransfer(QVideoFrameFormat::ColorTransfer_STD_B67);
    frame_format.setColorRange(QVideoFrameFormat::ColorRange_Video);
    QVideoFrame frame(frame_format);
    if (!frame.map(QVideoFrame::WriteOnly)) return QVideoFrame();
    QRandomGenerator random(7);
    for (int plane = 0; plane < frame.planeCount(); ++plane) {
        uchar *bits = frame.bits(plane);
        const qsizetype bytes = frame.mappedBytes(plane);
        for (qsizetype i = 0; i < bytes; ++i)
            bits[i] = uchar(16 + random.bounded(220));
        if (format == QVideoFrameFormat::Format_P010) // 10 bits in the high bits of each word
            for (qsizetype i = 0; i + 1 < bytes; i += 2)
                bits[i] = uchar(bits[i] & 0xc0);
        if (format == QVideoFrameFormat::Format_YUV420P10) // 10 bits in the low bits
            for (qsizetype i = 1; i < bytes; i += 2)
                bits[i] = uchar(bits[i] & 0x03);
    }
    frame.unmap();
    return frame;
}

// CPU milliseconds per call of `step`, run for about `seconds` of CPU time.
template <typename Step> double per_call(double seconds, Step step)
{
    step(); // tables and buffers made once
    const qint64 start = thread_ns();
    int calls = 0;
    while (thread_ns() - start < qint64(seconds * 1e9)) {
        step();
        ++calls;
    }
    return double(thread_ns() - start) / 1e6 / calls;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QString::fromLatin1(argv[1]).toDouble() : 2.0;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    using F = QVideoFrameFormat;
    struct Row
    {
        const char *name;
        QSize frame;
        F::PixelFormat format;
        QSize display;
        bool hlg = false;
    };
    const Row rows[] = {
        {"1080p 4:2:0 on 1920x1080", {1920, 1080}, F::Format_YUV420P, {1920, 1080}},
        {"1080p 4:2:0 on 1280x800", {1920, 1080}, F::Format_YUV420P, {1280, 800}},
        {"1080p 4:2:0 on 1366x768", {1920, 1080}, F::Format_YUV420P, {1366, 768}},
        {"1080p 4:2:0 on 2560x1440", {1920, 1080}, F::Format_YUV420P, {2560, 1440}},
        {"1080p 4:2:0 on 3840x2160", {1920, 1080}, F::Format_YUV420P, {3840, 2160}},
        {"2160p 4:2:0 on 1920x1080", {3840, 2160}, F::Format_YUV420P, {1920, 1080}},
        {"1080p NV12 on 1280x800", {1920, 1080}, F::Format_NV12, {1280, 800}},
        {"1080p 10-bit 4:2:0 on 1920x1080", {1920, 1080}, F::Format_YUV420P10, {1920, 1080}},
        {"1080p 10-bit 4:2:0 on 1280x800", {1920, 1080}, F::Format_YUV420P10, {1280, 800}},
        {"1080p P010 on 1920x1080", {1920, 1080}, F::Format_P010, {1920, 1080}},
        {"1080p HLG 10-bit on 1920x1080", {1920, 1080}, F::Format_YUV420P10, {1920, 1080}, true},
        {"1080p HLG 10-bit on 1280x800", {1920, 1080}, F::Format_YUV420P10, {1280, 800}, true},
    };
    std::printf("%-32s %12s %12s\n", "frame on display", "render ms", "own size ms");
    for (const Row &row : rows) {
        if (!QString::fromLatin1(row.name).contains(only)) continue;
        const QVideoFrame frame = noise(row.frame, row.format, row.hlg);
        if (!frame.isValid()) return 1;
        FrameConverter converter;
        const QSize place = FittedPicture::fit(row.frame, row.display).size();
        QImage image;
        bool ok = true;
        const double render_ms = per_call(seconds, [&] {
            ok = ok && converter.render(frame, place, image) == FrameConverter::Result::Converted;
        });
        FrameConverter own;
        QImage whole;
        const double own_ms = per_call(seconds, [&] { ok = ok && own.convert(frame, whole); });
        if (!ok) {
            std::fprintf(stderr, "convertbench: %s could not be converted\n", row.name);
            return 1;
        }
        std::printf("%-32s %12.2f %12.2f\n", row.name, render_ms, own_ms);
    }
    return 0;
}
