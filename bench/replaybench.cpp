// The show's frame conversion on a real clip: the clip's first frames are decoded into memory
// once, then given to FrameConverter::render in turn, as the surface gives them, with only the
// changes converted. Prints CPU milliseconds a frame for the conversion alone (this thread's
// CPU time), and how much of the picture a frame changed on average. The frames held are more
// than the processor's caches, so each frame's bytes are read from memory, as in the player.
// Usage: vorlune_replaybench CLIP DISPLAY (e.g. 1280x800) [FRAMES, default 100] [SECONDS, 5]
#include "threadtime.h"
#include "video/fittedpicture.h"
#include "video/frameconverter.h"

#include <private/qabstractvideobuffer_p.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <QCoreApplication>
#include <QRegion>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// A decoded frame's planes as the frame's buffer, without a copy.
class FrameBuffer : public QAbstractVideoBuffer
{
public:
    explicit FrameBuffer(AVFrame *frame) : QAbstractVideoBuffer(QVideoFrame::NoHandle), _frame(frame)
    {
    }
    ~FrameBuffer() override { av_frame_free(&_frame); }
    QVideoFrame::MapMode mapMode() const override { return _mode; }
    MapData map(QVideoFrame::MapMode mode) override
    {
        _mode = mode;
        MapData data;
        for (int p = 0; p < 4 && _frame->data[p]; ++p) {
            data.nPlanes = p + 1;
            data.bytesPerLine[p] = _frame->linesize[p];
            data.data[p] = _frame->data[p];
            data.size[p] = int(_frame->buf[p] ? _frame->buf[p]->size : 0);
        }
        return data;
    }
    void unmap() override { _mode = QVideoFrame::NotMapped; }

private:
    AVFrame *_frame;
    QVideoFrame::MapMode _mode = QVideoFrame::NotMapped;
};

// The label Qt 6.4's backend gives a frame of this format; -1 for a format deeper than 8 bits
// the backend does not know (it labels it P016 and maps two of its three planes; the converter
// reads the third from the backend's own buffer, which this replay does not have).
int backend_label(int format)
{
    using F = QVideoFrameFormat;
    switch (format) {
    case AV_PIX_FMT_YUV420P: return F::Format_YUV420P;
    case AV_PIX_FMT_NV12: return F::Format_NV12;
    case AV_PIX_FMT_YUV422P: return F::Format_YUV422P;
    case AV_PIX_FMT_YUV420P10LE: return F::Format_YUV420P10;
    case AV_PIX_FMT_P010LE: return F::Format_P010;
    }
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(AVPixelFormat(format));
    return descriptor && descriptor->comp[0].depth == 8 ? F::Format_YUV420P : -1;
}

// The first `count` frames of the clip's video stream (empty on an error, told on stderr).
std::vector<QVideoFrame> decode(const QString &clip, int count, int &format)
{
    std::vector<QVideoFrame> frames;
    AVFormatContext *input = nullptr;
    const QByteArray path = clip.toLocal8Bit();
    if (avformat_open_input(&input, path.constData(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(input, nullptr) < 0) {
        std::fprintf(stderr, "replaybench: %s can't be read\n", path.constData());
        return frames;
    }
    const AVCodec *codec = nullptr;
    const int stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext *decoder = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    if (!decoder ||
        avcodec_parameters_to_context(decoder, input->streams[stream]->codecpar) < 0 ||
        avcodec_open2(decoder, codec, nullptr) < 0) {
        std::fprintf(stderr, "replaybench: %s has no video the decoder opens\n", path.constData());
        avcodec_free_context(&decoder);
        avformat_close_input(&input);
        return frames;
    }
    format = decoder->pix_fmt;
    AVPacket *packet = av_packet_alloc();
    auto take = [&] {
        for (;;) {
            AVFrame *frame = av_frame_alloc();
            if (avcodec_receive_frame(decoder, frame) < 0) {
                av_frame_free(&frame);
                return;
            }
            const int label = backend_label(frame->format);
            if (label < 0) {
                std::fprintf(stderr, "replaybench: %s frames are not replayed here\n",
                             av_get_pix_fmt_name(AVPixelFormat(frame->format)));
                av_frame_free(&frame);
                frames.clear();
                return;
            }
            QVideoFrameFormat frame_format(QSize(frame->width, frame->height),
                                           QVideoFrameFormat::PixelFormat(label));
            frame_format.setColorSpace(QVideoFrameFormat::ColorSpace_BT709);
            frame_format.setColorRange(QVideoFrameFormat::ColorRange_Video);
            frames.emplace_back(new FrameBuffer(frame), frame_format);
        }
    };
    bool failed = false;
    while (!failed && int(frames.size()) < count && av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == stream) avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        take();
        failed = frames.empty() && decoder->frame_number > 0;
    }
    if (!failed) {
        avcodec_send_packet(decoder, nullptr);
        take();
    }
    if (int(frames.size()) > count) frames.resize(size_t(count));
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return frames;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: vorlune_replaybench CLIP DISPLAY [FRAMES] [SECONDS]\n");
        return 2;
    }
    const QStringList size = args[2].split(QLatin1Char('x'));
    const QSize display = size.size() == 2 ? QSize(size[0].toInt(), size[1].toInt()) : QSize();
    if (display.isEmpty()) {
        std::fprintf(stderr, "replaybench: DISPLAY must be WIDTHxHEIGHT, not '%s'\n",
                     qPrintable(args[2]));
        return 2;
    }
    const int count = args.size() > 3 ? args[3].toInt() : 100;
    const double seconds = args.size() > 4 ? args[4].toDouble() : 5.0;
    if (count < 2 || seconds <= 0) {
        std::fprintf(stderr, "replaybench: FRAMES must be 2 or more and SECONDS above 0\n");
        return 2;
    }
    int format = -1;
    const std::vector<QVideoFrame> frames = decode(args[1], count, format);
    if (frames.size() < 2) return 1;

    FrameConverter converter;
    converter.set_stream_format(format, false);
    const QSize place = FittedPicture::fit(frames[0].size(), display).size();
    QImage image;
    qint64 spent = 0, changed_area = 0, calls = 0;
    for (size_t i = 0; spent < qint64(seconds * 1e9); i = (i + 1) % frames.size()) {
        QRegion changed;
        const qint64 start = thread_ns();
        if (converter.render(frames[i], place, image, &changed) !=
            FrameConverter::Result::Converted) {
            std::fprintf(stderr, "replaybench: frame %zu could not be converted\n", i);
            return 1;
        }
        spent += thread_ns() - start;
        ++calls;
        for (const QRect &rect : changed)
            changed_area += qint64(rect.width()) * rect.height();
    }
    std::printf("%s on %dx%d: %zu frames, %.3f ms a frame, %.1f %% of the picture converted\n",
                qPrintable(args[1].section(QLatin1Char('/'), -1)), display.width(),
                display.height(), frames.size(), double(spent) / 1e6 / double(calls),
                100.0 * double(changed_area) / double(calls) / (place.width() * place.height()));
    return 0;
}
