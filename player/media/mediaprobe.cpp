#include "media/mediaprobe.h"

#include "media/editlistfile.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

int read_device(void *opaque, uint8_t *buffer, int size)
{
    auto *file = static_cast<QIODevice *>(opaque);
    const qint64 got = file->read(reinterpret_cast<char *>(buffer), size);
    if (got < 0) return AVERROR(EIO);
    if (got == 0) return AVERROR_EOF;
    return int(got);
}

int64_t seek_device(void *opaque, int64_t offset, int whence)
{
    auto *file = static_cast<QIODevice *>(opaque);
    if (whence & AVSEEK_SIZE) return file->size();
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += file->pos();
        break;
    case SEEK_END:
        offset += file->size();
        break;
    default:
        return AVERROR(EINVAL);
    }
    return file->seek(offset) ? offset : AVERROR(EINVAL);
}

QString av_error_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

struct InputCloser
{
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};

struct IoContextFree
{
    void operator()(AVIOContext *io) const
    {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

bool full_range_format(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return false;
    }
}

// The clockwise turn the display matrix asks for, as FFmpeg's players read it: 0, 90, 180 or
// 270 (other angles are taken as the nearest of these).
int rotation_of(const AVStream *stream)
{
    const auto *matrix = reinterpret_cast<const int32_t *>(
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return 0;
    const double angle = -av_display_rotation_get(matrix); // counter-clockwise to clockwise
    if (std::isnan(angle)) return 0;
    long turn = std::lround(angle / 90.0) % 4;
    if (turn < 0) turn += 4;
    return int(turn * 90);
}

} // namespace

QSize MediaInfo::display_size() const
{
    return ::display_size(size, sample_aspect_num, sample_aspect_den, rotation);
}

StreamLook MediaInfo::look() const
{
    return StreamLook{full_range, rotation, sample_aspect_num, sample_aspect_den};
}

MediaInfo probe_media(const QString &path)
{
    MediaInfo info;
    EditListFile file(path); // the file as the player reads it
    if (!file.open(QIODevice::ReadOnly)) {
        info.error = file.errorString();
        return info;
    }
    constexpr int kBufferSize = 32768;
    auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferSize));
    if (!buffer) {
        info.error = QStringLiteral("out of memory");
        return info;
    }
    std::unique_ptr<AVIOContext, IoContextFree> io(
        avio_alloc_context(buffer, kBufferSize, 0, &file, read_device, nullptr, seek_device));
    if (!io) {
        av_free(buffer);
        info.error = QStringLiteral("out of memory");
        return info;
    }
    AVFormatContext *raw = avformat_alloc_context();
    if (!raw) {
        info.error = QStringLiteral("out of memory");
        return info;
    }
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The file name only helps FFmpeg guess the container; the bytes come from the QFile.
    int result = avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr);
    if (result < 0) { // avformat_open_input frees the context on failure
        info.error = av_error_text(result);
        return info;
    }
    std::unique_ptr<AVFormatContext, InputCloser> context(raw);
    result = avformat_find_stream_info(context.get(), nullptr);
    if (result < 0) {
        info.error = av_error_text(result);
        return info;
    }
    info.opened = true;
    const int index = av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return info;
    const AVStream *stream = context->streams[index];
    const AVCodecParameters *parameters = stream->codecpar;
    info.has_video = true;
    info.codec = QString::fromLatin1(avcodec_get_name(parameters->codec_id));
    info.decodable = avcodec_find_decoder(parameters->codec_id) != nullptr;
    info.pixel_format = parameters->format;
    info.full_range = parameters->color_range == AVCOL_RANGE_JPEG ||
                      full_range_format(AVPixelFormat(parameters->format));
    info.size = QSize(parameters->width, parameters->height);
    info.rotation = rotation_of(stream);
    const AVRational aspect = av_guess_sample_aspect_ratio(context.get(), context->streams[index],
                                                           nullptr);
    if (aspect.num > 0 && aspect.den > 0) {
        info.sample_aspect_num = aspect.num;
        info.sample_aspect_den = aspect.den;
    }
    // The backend's frames carry the stream's own timestamps: the first frame's is where the
    // video starts (an edit list or an offset may put it anywhere).
    if (stream->start_time != AV_NOPTS_VALUE)
        info.start_us = av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q);
    else if (context->start_time != AV_NOPTS_VALUE)
        info.start_us = context->start_time;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        info.duration_us = av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q);
    } else if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
        // Matroska and WebM keep the length here only, counted from timestamp 0: a video whose
        // timestamps start later is that much shorter.
        info.duration_us = context->duration;
        if (info.start_us > 0 && info.start_us < context->duration)
            info.duration_us -= info.start_us;
    }
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate
                                                           : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        info.frame_duration_us = av_rescale(1000000, rate.den, rate.num);
    return info;
}
