// The show's frame conversion on a real clip: the clip's first frames are decoded into memory
// once, then given to FrameConverter::render in turn, as the surface gives them, with only the
// changes converted. Prints CPU milliseconds a frame for the conversion alone (this thread's
// CPU time), and how much of the picture a frame changed on average. The frames held are more
// than the processor's caches, so each frame's bytes are read from memory, as in the player.
// Usage: vorlune_replaybench CLIP DISPLAY (e.g. 1280x800) [FRAMES, default 100] [SECONDS, 5]
#include "threadtime.h"
#include "video/fittedpicture.h"
#include "video/frameconverter.h"

#include "decodedframe.h"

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

// The first `count` frames of the clip's video stream (empty on an error, told on stderr).
std::vector<QVideoFrame> decode(const QString &clip, int count)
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
    if (!decoder || avcodec_parameters_to_context(decoder, input->streams[stream]->codecpar) < 0 ||
        avcodec_open2(decoder, codec, nullptr) < 0) {
        std::fprintf(stderr, "replaybench: %s has no video the decoder opens\n", path.constData());
        avcodec_free_context(&decoder);
        avformat_close_input(&input);
        return frames;
    }
    AVPacket *packet = av_packet_alloc();
    auto take = [&] {
        for (;;) {
            AVFrame *frame = av_frame_alloc();
            if (avcodec_receive_frame(decoder, frame) < 0) {
                av_frame_free(&frame);
                return;
            }
            // As the backend hands it over: its own buffer (a format the player does not read
            // as it is converted to BGRA, every plane mapped), its real format told.
            frames.push_back(decoded_frame(frame));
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
    const std::vector<QVideoFrame> frames = decode(args[1], count);
    if (frames.size() < 2) return 1;

    FrameConverter converter;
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
