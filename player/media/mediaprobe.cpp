#include "media/mediaprobe.h"

#include "media/editlistfile.h"

#include <QFile>
#include <QStringList>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

int read_device(void *opaque, uint8_t *buffer, int size)
{
    auto *file = static_cast<QIODevice *>(opaque);
    // Through a buffer of chars, as QIODevice reads, into FFmpeg's bytes.
    char chunk[16384];
    qint64 total = 0;
    while (total < size) {
        const qint64 got = file->read(chunk, std::min<qint64>(sizeof chunk, size - total));
        if (got < 0) return total > 0 ? int(total) : AVERROR(EIO);
        if (got == 0) break;
        std::memcpy(buffer + total, chunk, size_t(got));
        total += got;
        if (got < qint64(sizeof chunk)) break;
    }
    return total > 0 ? int(total) : AVERROR_EOF;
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
    size_t size = 0;
    const uint8_t *data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    int32_t matrix[9];
    if (!data || size < sizeof matrix) return 0;
    std::memcpy(matrix, data, sizeof matrix);
    const double angle = -av_display_rotation_get(matrix); // counter-clockwise to clockwise
    if (std::isnan(angle)) return 0;
    long turn = std::lround(angle / 90.0) % 4;
    if (turn < 0) turn += 4;
    return int(turn * 90);
}

// The video stream the backend plays (backend/patches/video-stream.patch chooses the same way):
// FFmpeg's own choice, but never an attached picture (a cover, which has no frame rate); when
// FFmpeg's choice is one, the first video stream that is not. -1 for none.
int video_stream(AVFormatContext *context)
{
    const auto picture = [context](int index) {
        return (context->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    };
    const int best = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best >= 0 && !picture(best)) return best;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !picture(int(i)))
            return int(i);
    }
    return best;
}

// Matroska's DURATION tag of a track, written by FFmpeg's muxer and by mkvmerge: where the
// track ends ("HH:MM:SS.nnnnnnnnn"), in microseconds of its timestamps; -1 without one.
qint64 duration_tag_us(const AVStream *stream)
{
    const AVDictionaryEntry *tag = av_dict_get(stream->metadata, "DURATION", nullptr, 0);
    if (!tag) return -1;
    const QStringList parts = QString::fromLatin1(tag->value).split(QLatin1Char(':'));
    bool hours_ok = false, minutes_ok = false, seconds_ok = false;
    if (parts.size() != 3) return -1;
    const qint64 hours = parts[0].toLongLong(&hours_ok);
    const qint64 minutes = parts[1].toLongLong(&minutes_ok);
    const double seconds = parts[2].toDouble(&seconds_ok);
    if (!hours_ok || !minutes_ok || !seconds_ok || seconds < 0) return -1;
    return hours * 3600000000 + minutes * 60000000 + qRound64(seconds * 1e6);
}

// Where the video stream's last frame ends, read from the end of the file: the end (timestamp
// and duration; `frame_us` for a packet without a duration) of its packets in the last part of
// the file, in microseconds of its timestamps; -1 when none was read. Leaves the file read to
// its end.
qint64 last_frame_end_us(AVFormatContext *context, int index, qint64 frame_us)
{
    const AVStream *stream = context->streams[index];
    const qint64 first = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
    const qint64 length = context->duration != AV_NOPTS_VALUE ? context->duration : 0;
    qint64 end = -1;
    // From 10 s before the container's end (the file's last key frames), else from the start.
    for (const qint64 from : {first + length - 10 * qint64(AV_TIME_BASE), qint64(0)}) {
        if (avformat_seek_file(context, -1, INT64_MIN, std::max<qint64>(0, from), INT64_MAX, 0) < 0)
            continue;
        AVPacket *packet = av_packet_alloc();
        if (!packet) return -1;
        while (av_read_frame(context, packet) >= 0) {
            if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE) {
                const qint64 start = av_rescale_q(packet->pts, stream->time_base, AV_TIME_BASE_Q);
                const qint64 duration =
                    packet->duration > 0
                        ? av_rescale_q(packet->duration, stream->time_base, AV_TIME_BASE_Q)
                        : frame_us;
                end = std::max(end, start + duration);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        if (end >= 0) break;
    }
    return end;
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
    const int index = video_stream(context.get());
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
    const AVRational aspect =
        av_guess_sample_aspect_ratio(context.get(), context->streams[index], nullptr);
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
    const AVRational rate =
        stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        info.frame_duration_us = av_rescale(1000000, rate.den, rate.num);
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        // MP4 and MOV: the track's own length.
        info.duration_us = av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q);
        return info;
    }
    // Matroska and WebM keep no length of the track itself: where its last frame ends, as the
    // muxer's tag of the track says or as the file's last packets show (not the container's
    // length, which a longer audio track stretches), counted from the first frame.
    qint64 end = duration_tag_us(stream);
    if (end <= info.start_us) end = last_frame_end_us(context.get(), index, info.frame_duration_us);
    if (end > info.start_us) {
        info.duration_us = end - info.start_us;
    } else if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
        // The container's length, counted from timestamp 0: a video whose timestamps start
        // later is that much shorter.
        info.duration_us = context->duration;
        if (info.start_us > 0 && info.start_us < context->duration)
            info.duration_us -= info.start_us;
    }
    return info;
}
