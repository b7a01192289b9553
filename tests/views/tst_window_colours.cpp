// Colours through the show window's surface for every family of pixel formats FFmpeg's decoders
// give for the show's containers: a clip of colour bars in each, tagged as the encoder made it
// (BT.601 for SD, BT.709 for HD, limited or full range) or untagged, decoded by the program's
// backend and painted by the surface; the bars' centres must come out as the colours that went
// in (or, for grey and palettes, as FFmpeg's own decode shows them). A format that can't be shown
// right is the error screen and a log line that names the file, never a wrong picture. HDR clips
// (PQ and HLG) come out tone mapped as FFmpeg's own conversion to SDR gives them.
#include "decodedframe.h"
#include "media/mediaprobe.h"
#include "settings/root.h"
#include "testsupport.h"
#include "views/spiderplayer.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

namespace {

const QList<QRgb> kBars{0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0x00ffff, 0xff00ff, 0xffffff};
constexpr int kTolerance = 6;

// ffmpeg's filter graph: black, then the seven bars side by side, each an eighth of the width.
QString bars_source(const QSize &size)
{
    QString graph = QStringLiteral("color=c=black:s=%1x%2:r=25:d=0.2,format=rgb24")
                        .arg(size.width())
                        .arg(size.height());
    const int width = size.width() / 8;
    for (int i = 0; i < kBars.size(); ++i)
        graph += QStringLiteral(",drawbox=x=%1:y=0:w=%2:h=ih:c=0x%3:t=fill")
                     .arg(i * width)
                     .arg(width)
                     .arg(kBars[i] & 0xffffff, 6, 16, QLatin1Char('0'));
    return graph;
}

int distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// The middle of bar `i` of a frame of `size` (the eighth, black, for i = 7).
QPoint bar_centre(int i, const QSize &size)
{
    const int width = size.width() / 8;
    return QPoint(i * width + width / 2, size.height() / 2);
}

// ffmpeg's encoder options for a row's codec: libx264 lossless when none is named; the lossy
// ones at their best quality; "prores_ks:PROFILE"; DV at NTSC's rate, which its 4:1:1 needs.
QStringList codec_arguments(const QString &codec)
{
    const QString c = QStringLiteral("-c:v");
    if (codec.isEmpty())
        return {c, QStringLiteral("libx264"), QStringLiteral("-qp"), QStringLiteral("0"),
                QStringLiteral("-preset"), QStringLiteral("ultrafast")};
    if (codec == QLatin1String("libx264rgb"))
        return {c, codec, QStringLiteral("-qp"), QStringLiteral("0"), QStringLiteral("-preset"),
                QStringLiteral("ultrafast")};
    if (codec == QLatin1String("libx265"))
        return {c, codec, QStringLiteral("-x265-params"),
                QStringLiteral("lossless=1:log-level=error")};
    if (codec == QLatin1String("libvpx-vp9"))
        return {c, codec, QStringLiteral("-lossless"), QStringLiteral("1"),
                QStringLiteral("-deadline"), QStringLiteral("realtime"),
                QStringLiteral("-cpu-used"), QStringLiteral("8")};
    if (codec.startsWith(QLatin1String("prores_ks:")))
        return {c, QStringLiteral("prores_ks"), QStringLiteral("-profile:v"),
                codec.section(QLatin1Char(':'), 1)};
    if (codec == QLatin1String("mjpeg"))
        return {c, codec, QStringLiteral("-q:v"), QStringLiteral("1")};
    if (codec == QLatin1String("hap_alpha"))
        return {c, QStringLiteral("hap"), QStringLiteral("-format"), codec};
    if (codec == QLatin1String("dvvideo"))
        return {c, codec, QStringLiteral("-r"), QStringLiteral("30000/1001")};
    return {c, codec};
}

} // namespace

class TestWindowColours : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bars_keep_their_colours_data();
    void bars_keep_their_colours();
    void unshowable_format_is_an_error_data();
    void unshowable_format_is_an_error();
    void hdr_is_tone_mapped_data();
    void hdr_is_tone_mapped();

private:
    QTemporaryDir _root;
};

void TestWindowColours::initTestCase()
{
    QVERIFY(_root.isValid());
    ROOT = _root.path();
}

void TestWindowColours::bars_keep_their_colours_data()
{
    QTest::addColumn<QString>("pixel_format"); // what the encoder is given
    QTest::addColumn<QSize>("size");
    // bt601 or bt709, as the encoder converted (none for RGB: FFmpeg's scale filter then shifts
    // the colours of its 10- and 12-bit planar RGB by the matrix)
    QTest::addColumn<QString>("matrix");
    QTest::addColumn<bool>("full_range");
    QTest::addColumn<bool>("tagged"); // the stream says its matrix and range
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("codec"); // libx264 lossless unless named (see codec_arguments)
    // "bars": the colours that went in; "ffmpeg": FFmpeg's own decode of the clip to RGB (grey
    // and palettes, which the bars do not survive as they are).
    QTest::addColumn<QString>("expect");
    QTest::addColumn<int>("tolerance"); // per channel

    const QSize sd(720, 480);
    const QSize hd(1280, 720);
    auto row = [](const char *name, const char *format, const QSize &size, const char *matrix,
                  bool full_range, bool tagged, const char *container, const char *codec,
                  const char *expect = "bars", int tolerance = kTolerance) {
        QTest::newRow(name) << QString::fromLatin1(format) << size << QString::fromLatin1(matrix)
                            << full_range << tagged << QString::fromLatin1(container)
                            << QString::fromLatin1(codec) << QString::fromLatin1(expect)
                            << tolerance;
    };
    for (const char *format : {"yuv420p", "yuv422p", "yuv444p", "yuv420p10le"}) {
        row(qPrintable(QStringLiteral("%1 SD").arg(QLatin1String(format))), format, sd, "bt601",
            false, true, "mp4", "");
        row(qPrintable(QStringLiteral("%1 HD").arg(QLatin1String(format))), format, hd, "bt709",
            false, true, "mp4", "");
    }
    // Deeper 4:2:2 and 4:4:4: Qt 6.4's backend labels them P016 and maps two of their planes.
    for (const char *format : {"yuv422p10le", "yuv444p10le"}) {
        row(qPrintable(QStringLiteral("%1 SD").arg(QLatin1String(format))), format, sd, "bt601",
            false, true, "mp4", "");
        row(qPrintable(QStringLiteral("%1 HD").arg(QLatin1String(format))), format, hd, "bt709",
            false, true, "mp4", "");
    }
    row("yuv444p12le HD, HEVC", "yuv444p12le", hd, "bt709", false, true, "mp4", "libx265");
    row("yuv422p10le HD, untagged", "yuv422p10le", hd, "bt709", false, false, "mp4", "");
    // What editors export: ProRes 422 (yuv422p10le) and 4444 (yuv444p10le, and with alpha).
    row("ProRes 422 HD", "yuv422p10le", hd, "bt709", false, true, "mov", "prores_ks:2");
    row("ProRes 4444 HD", "yuv444p10le", hd, "bt709", false, true, "mov", "prores_ks:4");
    row("ProRes 4444 with alpha HD", "yuva444p10le", hd, "bt709", false, true, "mov",
        "prores_ks:4");
    row("yuvj420p SD, full range", "yuvj420p", sd, "bt601", true, true, "mp4", "");
    row("yuvj420p HD, full range", "yuvj420p", hd, "bt709", true, true, "mp4", "");
    row("nv12 SD", "nv12", sd, "bt601", false, true, "mkv", "rawvideo");
    row("nv12 HD", "nv12", hd, "bt709", false, true, "mkv", "rawvideo");
    row("yuv444p SD, untagged", "yuv444p", sd, "bt601", false, false, "mp4", "");
    row("yuv420p HD, untagged", "yuv420p", hd, "bt709", false, false, "mp4", "");

    // Untagged YUV: BT.709 when the frame is 1280 or more wide or more than 576 high, else
    // BT.601 (a 2.39:1 crop of 720p, a 4:3 XGA frame, PAL).
    row("yuv420p 1280x536, untagged", "yuv420p", QSize(1280, 536), "bt709", false, false, "mp4",
        "");
    row("yuv420p 1024x768, untagged", "yuv420p", QSize(1024, 768), "bt709", false, false, "mp4",
        "");
    row("yuv420p 720x576, untagged", "yuv420p", QSize(720, 576), "bt601", false, false, "mp4",
        "");

    // More YUV, as other decoders give it.
    row("yuv422p10le, v210", "yuv422p10le", hd, "bt709", false, true, "mov", "v210");
    row("yuv444p16le, FFV1", "yuv444p16le", sd, "bt601", false, true, "mkv", "ffv1");
    row("yuv411p, DV NTSC", "yuv411p", sd, "bt601", false, true, "mov", "dvvideo", "bars", 12);
    row("yuyv422, raw", "yuyv422", sd, "bt601", false, true, "mkv", "rawvideo");
    row("uyvy422, raw", "uyvy422", sd, "bt601", false, true, "mov", "rawvideo");
    row("yuvj422p, Motion JPEG", "yuvj422p", hd, "bt601", true, true, "mov", "mjpeg", "bars", 12);
    row("yuvj444p, Motion JPEG", "yuvj444p", sd, "bt601", true, true, "mov", "mjpeg", "bars", 12);

    // RGB, as lossless exports and screen recorders give it: Qt 6.4's backend labels every RGB
    // format RGBA8888 and hands its bytes over unconverted.
    row("rgb24, QuickTime Animation", "rgb24", hd, "", false, false, "mov", "qtrle");
    row("argb, QuickTime Animation", "argb", sd, "", false, false, "mov", "qtrle");
    row("rgb555le, QuickTime Animation", "rgb555be", sd, "", false, false, "mov", "qtrle",
        "bars", 8);
    row("rgb24, PNG in MOV", "rgb24", hd, "", false, false, "mov", "png");
    row("rgba, PNG in MOV", "rgba", sd, "", false, false, "mov", "png");
    row("rgb48be, PNG in MOV", "rgb48be", sd, "", false, false, "mov", "png");
    row("rgba64be, PNG in MOV", "rgba64be", sd, "", false, false, "mov", "png");
    row("pal8, PNG in MOV", "pal8", sd, "", false, false, "mov", "png", "ffmpeg");
    row("gbrp, x264 RGB", "rgb24", hd, "", false, false, "mp4", "libx264rgb");
    row("gbrp, VP9 in WebM", "gbrp", sd, "", false, false, "webm", "libvpx-vp9");
    row("gbrp10le, HEVC", "gbrp10le", sd, "", false, false, "mkv", "libx265");
    row("gbrp10le, FFV1", "gbrp10le", hd, "", false, false, "mkv", "ffv1");
    row("gbrp10le, r210", "gbrp10le", sd, "", false, false, "mov", "r210");
    row("gbrp12le, CineForm", "gbrp12le", hd, "", false, false, "mov", "cfhd", "bars", 12);
    row("gbrap, Ut Video", "gbrap", sd, "", false, false, "mkv", "utvideo");
    row("bgr0, FFV1", "bgr0", hd, "", false, false, "mkv", "ffv1");
    row("bgr24, raw", "bgr24", sd, "", false, false, "mov", "rawvideo");
    row("rgb0, HAP", "rgba", sd, "", false, false, "mov", "hap", "bars", 12);
    row("rgba, HAP Alpha", "rgba", sd, "", false, false, "mov", "hap_alpha", "bars", 12);
    // Grey: its levels as FFmpeg shows them.
    row("gray, PNG in MOV", "gray", sd, "", false, false, "mov", "png", "ffmpeg");
    row("gray16be, PNG in MOV", "gray16be", sd, "", false, false, "mov", "png", "ffmpeg");
    row("ya8, PNG in MOV", "ya8", sd, "", false, false, "mov", "png", "ffmpeg");
    row("gray10le, FFV1", "gray10le", sd, "", false, false, "mkv", "ffv1", "ffmpeg");
}

void TestWindowColours::bars_keep_their_colours()
{
    QFETCH(QString, pixel_format);
    QFETCH(QSize, size);
    QFETCH(QString, matrix);
    QFETCH(bool, full_range);
    QFETCH(bool, tagged);
    QFETCH(QString, container);
    QFETCH(QString, codec);
    QFETCH(QString, expect);
    QFETCH(int, tolerance);

    const QString name = QString::fromLatin1(QTest::currentDataTag())
                             .replace(QRegularExpression(QStringLiteral("[^a-zA-Z0-9]+")),
                                      QStringLiteral("-")) +
                         QLatin1Char('.') + container;
    const QString clip = _root.filePath(name);
    QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          bars_source(size), QStringLiteral("-vf"),
                          matrix.isEmpty()
                              ? QStringLiteral("format=") + pixel_format
                              : QStringLiteral("scale=out_color_matrix=%1:out_range=%2,format=%3")
                                    .arg(matrix,
                                         full_range ? QStringLiteral("pc") : QStringLiteral("tv"),
                                         pixel_format)};
    if (tagged) {
        arguments += {QStringLiteral("-colorspace"),
                      matrix == QLatin1String("bt709") ? QStringLiteral("bt709")
                                                       : QStringLiteral("smpte170m"),
                      QStringLiteral("-color_range"),
                      full_range ? QStringLiteral("pc") : QStringLiteral("tv")};
    }
    arguments += codec_arguments(codec);
    QVERIFY(testsupport::run_ffmpeg(clip, arguments));

    QList<QRgb> wanted = kBars;
    wanted.append(qRgb(0, 0, 0));
    if (expect == QLatin1String("ffmpeg")) {
        // FFmpeg's own picture of the clip's first frame, at the bars' centres.
        const QString reference_file = clip + QStringLiteral(".png");
        QVERIFY(testsupport::run_ffmpeg(
            reference_file, {QStringLiteral("-i"), clip, QStringLiteral("-frames:v"),
                             QStringLiteral("1"), QStringLiteral("-pix_fmt"),
                             QStringLiteral("rgb24")}));
        const QImage reference(reference_file);
        QCOMPARE(reference.size(), size);
        for (int i = 0; i < wanted.size(); ++i)
            wanted[i] = reference.pixel(bar_centre(i, size));
    }

    QFile settings(_root.filePath(QStringLiteral("settings.json")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral("{\"mode\": \"precomposed\", \"video_file\": \"%1\"}")
                       .arg(clip)
                       .toUtf8());
    settings.close();
    SpiderPlayer window(settings.fileName());
    if (!probe_media(clip).decodable) {
        // A build of FFmpeg without this decoder: the error
        // screen, and a log line that names the file and the codec.
        const QString expected = QStringLiteral("Kunne ikke spille %1: denne utgaven har ingen dekoder for prores")
                                     .arg(QDir::toNativeSeparators(clip));
        QCOMPARE(window.error_text, expected);
        QVERIFY(window.video.isNull());
        QFile log(root_path(QStringLiteral("runtime.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(log.readAll()).contains(expected));
        return;
    }
    // A row named after a pixel format exercises that format: the decoder gives it.
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString named = tag.left(tag.indexOf(QRegularExpression(QStringLiteral("[ ,]"))));
    if (av_get_pix_fmt(qPrintable(named)) != AV_PIX_FMT_NONE)
        QCOMPARE(QString::fromLatin1(av_get_pix_fmt_name(
                     AVPixelFormat(probe_media(clip).pixel_format))),
                 named);
    QVERIFY2(window.error_text.isEmpty(), qPrintable(window.error_text));
    int frames = 0;
    connect(window.video->videoSink(), &QVideoSink::videoFrameChanged, &window,
            [&frames](const QVideoFrame &frame) { frames += frame.isValid() ? 1 : 0; });
    window.show_player();
    QTRY_VERIFY(frames > 0);

    QVERIFY2(window.error_text.isEmpty(), qPrintable(window.error_text));
    QCOMPARE(window.video->frame().size(), size);
    // The surface's picture is the frame fitted to the surface: a point of the frame is where
    // its share of the width and height puts it.
    const QImage image = window.video->image();
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), RasterVideo::target_rect(size, window.video->size()).size());
    auto at = [&](const QPoint &point) {
        return image.pixel(point.x() * image.width() / size.width(),
                           point.y() * image.height() / size.height());
    };
    QStringList wrong;
    for (int i = 0; i < wanted.size(); ++i) {
        const QRgb seen = at(bar_centre(i, size));
        if (distance(seen, wanted[i]) > tolerance)
            wrong += QStringLiteral("%1: %2 for %3")
                         .arg(i < kBars.size() ? QStringLiteral("bar %1").arg(i)
                                               : QStringLiteral("black"))
                         .arg(seen & 0xffffff, 6, 16, QLatin1Char('0'))
                         .arg(wanted[i] & 0xffffff, 6, 16, QLatin1Char('0'));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

void TestWindowColours::unshowable_format_is_an_error_data()
{
    QTest::addColumn<QString>("pixel_format");
    // Formats swscale can't read either: the backend hands them over as decoded and says so.
    // (No decoder gives them for the four containers the show takes.)
    QTest::newRow("x2rgb10be") << "x2rgb10be";
    QTest::newRow("y210be") << "y210be";
}

// A frame the backend says it could not make readable reaches the surface of a show that plays:
// the error screen and a log line that name the file and the format, never a wrong picture.
void TestWindowColours::unshowable_format_is_an_error()
{
    QFETCH(QString, pixel_format);
    const QString clip = _root.filePath(QStringLiteral("plain.mp4"));
    QVERIFY(testsupport::run_ffmpeg(
        clip, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
               bars_source(QSize(320, 240)), QStringLiteral("-c:v"), QStringLiteral("libx264"),
               QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}));
    const QString log_path = root_path(QStringLiteral("runtime.log"));
    QFile::remove(log_path);
    QFile settings(_root.filePath(QStringLiteral("settings.json")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral("{\"mode\": \"precomposed\", \"video_file\": \"%1\"}")
                       .arg(clip)
                       .toUtf8());
    settings.close();
    SpiderPlayer window(settings.fileName());
    QVERIFY2(window.error_text.isEmpty(), qPrintable(window.error_text));
    int frames = 0;
    connect(window.video->videoSink(), &QVideoSink::videoFrameChanged, &window,
            [&frames](const QVideoFrame &frame) { frames += frame.isValid() ? 1 : 0; });
    window.show_player();
    QTRY_VERIFY(frames > 0);

    AVFrame *odd = av_frame_alloc();
    odd->width = 320;
    odd->height = 240;
    odd->format = av_get_pix_fmt(qPrintable(pixel_format));
    QVERIFY(av_frame_get_buffer(odd, 0) >= 0);
    window.video->receive(decoded_frame(odd));
    const QString expected =
        QStringLiteral("Kunne ikke spille %1: bildeformatet %2 kan ikke vises riktig")
            .arg(QDir::toNativeSeparators(clip), pixel_format);
    QTRY_COMPARE(window.error_text, expected);
    QCOMPARE(window.phase, QStringLiteral("ERROR"));
    QTRY_VERIFY(window.video.isNull()); // the error screen replaced the picture
    QFile log(log_path);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(log.readAll()).contains(expected));
}

namespace {

// HDR patches: BT.2020 R'G'B' as the transfer encodes them, two rows of eight on 1280x720.
const QList<QRgb> kPatches{0xffffff, 0xbfbfbf, 0x808080, 0x333333, 0xff0000, 0x00ff00,
                           0x0000ff, 0xc08060, 0xe0c040, 0x40c0e0, 0xa02080, 0x606060,
                           0xf0f0f0, 0x200808, 0x1a1a1a, 0x80ff80};
const QSize kPatchFrame(1280, 720);
// FFmpeg's picture within 24 per channel is the goal; the tables give it within 1, and a peak
// read wrong (the 10000 cd/m2 default for 600 or 1000) moves patches by 25 and more.
constexpr int kHdrTolerance = 6;

QPoint patch_centre(int i)
{
    return QPoint((i % 8) * 160 + 80, (i / 8) * 360 + 180);
}

QString patches_source()
{
    QString graph = QStringLiteral("color=c=black:s=1280x720:r=25:d=0.2,format=rgb48le");
    for (int i = 0; i < kPatches.size(); ++i)
        graph += QStringLiteral(",drawbox=x=%1:y=%2:w=160:h=360:c=0x%3:t=fill")
                     .arg((i % 8) * 160)
                     .arg((i / 8) * 360)
                     .arg(kPatches[i] & 0xffffff, 6, 16, QLatin1Char('0'));
    return graph;
}

} // namespace

void TestWindowColours::hdr_is_tone_mapped_data()
{
    QTest::addColumn<QString>("transfer");  // as ffmpeg names it
    QTest::addColumn<QString>("metadata");  // x265's HDR10 options
    QTest::addColumn<QString>("reference"); // the tonemap filter's options
    // FFmpeg's standard conversion, whose tonemap filter reads the peak from the frame:
    // MaxCLL, else the mastering display's max luminance.
    QTest::newRow("HLG, phone") << "arib-std-b67" << QString() << "tonemap=hable:desat=0";
    QTest::newRow("PQ, MaxCLL and mastering display 1000 cd/m2")
        << "smpte2084"
        << ":hdr10=1:master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
           "WP(15635,16450)L(10000000,50):max-cll=1000,400"
        << "tonemap=hable:desat=0";
    QTest::newRow("PQ, MaxCLL 400 below the mastering display's 1000 cd/m2")
        << "smpte2084"
        << ":hdr10=1:master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
           "WP(15635,16450)L(10000000,50):max-cll=400,100"
        << "tonemap=hable:desat=0";
    QTest::newRow("PQ, mastering display 600 cd/m2")
        << "smpte2084"
        << ":hdr10=1:master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
           "WP(15635,16450)L(6000000,50)"
        << "tonemap=hable:desat=0";
    // Without metadata the filter means 10000 cd/m2 for PQ, but in this chain it sees a frame
    // zscale has already labelled linear and takes HLG's 1000: the peak is given.
    QTest::newRow("PQ, no metadata")
        << "smpte2084" << QString() << "tonemap=hable:desat=0:peak=100";
}

void TestWindowColours::hdr_is_tone_mapped()
{
    QFETCH(QString, transfer);
    QFETCH(QString, metadata);
    QFETCH(QString, reference);

    const QString name =
        QString::fromLatin1(QTest::currentDataTag())
            .replace(QRegularExpression(QStringLiteral("[^a-zA-Z0-9]+")), QStringLiteral("-"));
    const QString clip = _root.filePath(name + QStringLiteral(".mp4"));
    QVERIFY(testsupport::run_ffmpeg(
        clip, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
               patches_source(), QStringLiteral("-vf"),
               QStringLiteral("scale=out_color_matrix=bt2020:out_range=tv,format=yuv420p10le"),
               QStringLiteral("-color_primaries"), QStringLiteral("bt2020"),
               QStringLiteral("-color_trc"), transfer, QStringLiteral("-colorspace"),
               QStringLiteral("bt2020nc"), QStringLiteral("-color_range"), QStringLiteral("tv"),
               QStringLiteral("-c:v"), QStringLiteral("libx265"), QStringLiteral("-x265-params"),
               QStringLiteral("lossless=1:log-level=error") + metadata}));
    // FFmpeg's picture of the first frame: the last zscale writes 8-bit RGB (its matrix and
    // range then stand for nothing), each component clipped alone, as the show's picture is.
    const QString expected_file = _root.filePath(name + QStringLiteral(".rgb"));
    QVERIFY(testsupport::run_ffmpeg(
        expected_file, {QStringLiteral("-i"), clip, QStringLiteral("-frames:v"),
                        QStringLiteral("1"), QStringLiteral("-vf"),
                        QStringLiteral("zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,%1,"
                                       "zscale=t=bt709:m=bt709:r=tv,format=gbrp")
                            .arg(reference),
                        QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), QStringLiteral("-f"),
                        QStringLiteral("rawvideo")}));
    QFile expected_data(expected_file);
    QVERIFY(expected_data.open(QIODevice::ReadOnly));
    const QByteArray rgb = expected_data.readAll();
    QCOMPARE(rgb.size(), qsizetype(kPatchFrame.width()) * kPatchFrame.height() * 3);

    QFile settings(_root.filePath(QStringLiteral("settings.json")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(
        QStringLiteral("{\"mode\": \"precomposed\", \"video_file\": \"%1\"}").arg(clip).toUtf8());
    settings.close();
    SpiderPlayer window(settings.fileName());
    if (!probe_media(clip).decodable) QSKIP("this build of FFmpeg can't decode HEVC");
    QVERIFY2(window.error_text.isEmpty(), qPrintable(window.error_text));
    int frames = 0;
    connect(window.video->videoSink(), &QVideoSink::videoFrameChanged, &window,
            [&frames](const QVideoFrame &frame) { frames += frame.isValid() ? 1 : 0; });
    window.show_player();
    QTRY_VERIFY(frames > 0);
    QVERIFY2(window.error_text.isEmpty(), qPrintable(window.error_text));
    QCOMPARE(window.video->frame().size(), kPatchFrame);

    const QImage image = window.video->image();
    QVERIFY(!image.isNull());
    QStringList wrong;
    int worst = 0;
    for (int i = 0; i < kPatches.size(); ++i) {
        const QPoint centre = patch_centre(i);
        const qsizetype at = (qsizetype(centre.y()) * kPatchFrame.width() + centre.x()) * 3;
        const QRgb want = qRgb(uchar(rgb[at]), uchar(rgb[at + 1]), uchar(rgb[at + 2]));
        const QRgb seen = image.pixel(centre.x() * image.width() / kPatchFrame.width(),
                                      centre.y() * image.height() / kPatchFrame.height());
        worst = std::max(worst, distance(seen, want));
        if (distance(seen, want) > kHdrTolerance)
            wrong += QStringLiteral("patch %1 (%2): %3 for %4")
                         .arg(i)
                         .arg(kPatches[i] & 0xffffff, 6, 16, QLatin1Char('0'))
                         .arg(seen & 0xffffff, 6, 16, QLatin1Char('0'))
                         .arg(want & 0xffffff, 6, 16, QLatin1Char('0'));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    qInfo("largest difference from FFmpeg's picture: %d", worst);
}

QTEST_MAIN(TestWindowColours)
#include "tst_window_colours.moc"
