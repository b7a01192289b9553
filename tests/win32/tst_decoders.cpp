// Every decoder family of the Windows build kit's FFmpeg plays as the show in its own colours: a
// clip of four flat patches for each (made at build time by the build machine's ffmpeg,
// tests/common/CMakeLists.txt), played by the show window on the Windows build; the picture's
// patches must match FFmpeg's own decode of the same clip (its first frame as RGB, decoded at
// build time), and that decode must be the patches that went in, so that a broken clip cannot
// pass for a good decode.
#include "media/mediaprobe.h"
#include "settings/root.h"
#include "views/spiderplayer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// The patches as made: top left, top right, bottom left, bottom right
// (tests/common/CMakeLists.txt, vorlune_decoder_clip).
const std::array<QRgb, 4> kPatches{qRgb(200, 60, 50), qRgb(50, 170, 80), qRgb(60, 80, 200),
                                   qRgb(230, 220, 120)};
// The show's picture against FFmpeg's decode, per channel: the program converts YUV to RGB
// itself (fixed-point, or swscale rounding otherwise than FFmpeg's command line), and samples
// the frame at the screen's size.
constexpr int kTolerance = 6;
// FFmpeg's decode against the patches that went in: 8-bit YUV rounding, chroma subsampling and
// the lossy codecs (DNxHR, HAP's DXT1 blocks, DV), at the patches' centres.
constexpr int kClipTolerance = 16;
// A Wine start of the backend, and its first frame, on a loaded machine.
constexpr int kFirstFrameMs = 30000;

int distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

QString hex(QRgb colour)
{
    return QStringLiteral("%1").arg(colour & 0xffffff, 6, 16, QLatin1Char('0'));
}

// The centre of patch `i` in a picture of `size`.
QPoint patch_centre(int i, const QSize &size)
{
    return QPoint((i % 2 == 0 ? 1 : 3) * size.width() / 4, (i < 2 ? 1 : 3) * size.height() / 4);
}

} // namespace

class TestDecoders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void family_plays_in_its_colours_data();
    void family_plays_in_its_colours();

private:
    QTemporaryDir _root;
};

void TestDecoders::initTestCase()
{
    QVERIFY(_root.isValid());
    ROOT = _root.path();
}

void TestDecoders::family_plays_in_its_colours_data()
{
    QTest::addColumn<QString>("clip");  // in the build's decoder-clips folder
    QTest::addColumn<QString>("codec"); // as FFmpeg names it

    // What cameras, phones, screen recorders and the web bring.
    QTest::newRow("H.264, MP4") << "h264.mp4" << "h264";
    QTest::newRow("HEVC, MP4") << "hevc.mp4" << "hevc";
    QTest::newRow("AV1, MP4") << "av1.mp4" << "av1";
    QTest::newRow("AV1, WebM") << "av1.webm" << "av1";
    QTest::newRow("VP8, WebM") << "vp8.webm" << "vp8";
    QTest::newRow("VP9, WebM") << "vp9.webm" << "vp9";
    QTest::newRow("MPEG-4 part 2, MP4") << "mpeg4.mp4" << "mpeg4";
    QTest::newRow("H.263, MOV") << "h263.mov" << "h263";
    QTest::newRow("MPEG-1, MP4") << "mpeg1.mp4" << "mpeg1video";
    QTest::newRow("MPEG-2, MOV") << "mpeg2.mov" << "mpeg2video";
    QTest::newRow("Motion JPEG 4:2:2, MOV") << "mjpeg.mov" << "mjpeg";
    QTest::newRow("DV PAL, MOV") << "dv.mov" << "dvvideo";
    // Editors' and media servers' intermediate codecs.
    QTest::newRow("ProRes 422, MOV") << "prores.mov" << "prores";
    QTest::newRow("DNxHR HQ, MOV") << "dnxhr.mov" << "dnxhd";
    QTest::newRow("CineForm, MOV") << "cfhd.mov" << "cfhd";
    QTest::newRow("HAP, MOV") << "hap.mov" << "hap";
    QTest::newRow("HAP Alpha, MOV") << "hap-alpha.mov" << "hap";
    QTest::newRow("HAP Q, MOV") << "hap-q.mov" << "hap";
    QTest::newRow("SpeedHQ (NDI), MOV") << "speedhq.mov" << "speedhq";
    // Lossless exports and captures.
    QTest::newRow("QuickTime Animation ARGB, MOV") << "qtrle.mov" << "qtrle";
    QTest::newRow("QuickTime Animation RGB, MOV") << "qtrle-rgb24.mov" << "qtrle";
    QTest::newRow("PNG RGBA, MOV") << "png.mov" << "png";
    QTest::newRow("PNG RGB, MOV") << "png-rgb24.mov" << "png";
    QTest::newRow("FFV1, MKV") << "ffv1.mkv" << "ffv1";
    QTest::newRow("Ut Video, MKV") << "utvideo.mkv" << "utvideo";
    QTest::newRow("MagicYUV, MKV") << "magicyuv.mkv" << "magicyuv";
    QTest::newRow("HuffYUV, MKV") << "huffyuv.mkv" << "huffyuv";
    // Uncompressed video in MOV.
    QTest::newRow("v210, MOV") << "v210.mov" << "v210";
    QTest::newRow("v410, MOV") << "v410.mov" << "v410";
    QTest::newRow("r210, MOV") << "r210.mov" << "r210";
    QTest::newRow("r10k, MOV") << "r10k.mov" << "r10k";
    QTest::newRow("v308, MOV") << "v308.mov" << "v308";
    QTest::newRow("v408, MOV") << "v408.mov" << "v408";
    QTest::newRow("y41p, MOV") << "y41p.mov" << "y41p";
    QTest::newRow("2vuy, MOV") << "2vuy.mov" << "rawvideo";
    QTest::newRow("yuv2, MOV") << "yuv2.mov" << "rawvideo";
    QTest::newRow("raw RGB, MOV") << "raw-rgb24.mov" << "rawvideo";
}

void TestDecoders::family_plays_in_its_colours()
{
    QFETCH(QString, clip);
    QFETCH(QString, codec);

    const QString made = QDir(QStringLiteral(VORLUNE_DECODER_CLIPS)).filePath(clip);
    QVERIFY2(QFileInfo(made).isFile(),
             qPrintable(QStringLiteral("no %1: add it to the decoder clips of "
                                       "tests/common/CMakeLists.txt")
                            .arg(made)));
    // FFmpeg's decode, and the patches it must hold.
    const QImage reference(made + QStringLiteral(".png"));
    QVERIFY2(!reference.isNull(), qPrintable(made + QStringLiteral(".png")));
    for (int i = 0; i < 4; ++i) {
        const QRgb decoded = reference.pixel(patch_centre(i, reference.size()));
        QVERIFY2(distance(decoded, kPatches[i]) <= kClipTolerance,
                 qPrintable(QStringLiteral("FFmpeg decodes patch %1 of the clip as %2, not %3")
                                .arg(i)
                                .arg(hex(decoded), hex(kPatches[i]))));
    }

    const QString path = _root.filePath(clip);
    QFile::remove(path);
    QVERIFY(QFile::copy(made, path));
    const MediaInfo info = probe_media(path);
    QVERIFY2(info.opened, qPrintable(info.error));
    QCOMPARE(info.codec, codec);
    QVERIFY2(info.decodable, qPrintable(QStringLiteral("no %1 decoder in this FFmpeg").arg(codec)));

    const QString log_path = root_path(QStringLiteral("runtime.log"));
    QFile::remove(log_path);
    QFile settings(_root.filePath(QStringLiteral("settings.json")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral("{\"mode\": \"precomposed\", \"video_file\": \"%1\"}")
                       .arg(path)
                       .toUtf8());
    settings.close();
    SpiderPlayer window(settings.fileName());
    QVERIFY2(window.error_text.isEmpty(), qPrintable(window.error_text));
    int frames = 0;
    connect(window.video->videoSink(), &QVideoSink::videoFrameChanged, &window,
            [&frames](const QVideoFrame &frame) { frames += frame.isValid() ? 1 : 0; });
    window.show_player();

    QTRY_VERIFY_WITH_TIMEOUT(frames > 0 || !window.error_text.isEmpty(), kFirstFrameMs);
    QVERIFY2(window.error_text.isEmpty(), qPrintable(window.error_text));
    QCOMPARE(window.video->frame().size(), reference.size());

    // The picture is the frame fitted to the surface: a point of the frame is where its share
    // of the width and height puts it.
    const QImage image = window.video->image();
    QVERIFY(!image.isNull());
    QStringList wrong;
    for (int i = 0; i < 4; ++i) {
        const QPoint at = patch_centre(i, reference.size());
        const QRgb expected = reference.pixel(at);
        const QRgb seen = image.pixel(at.x() * image.width() / reference.width(),
                                      at.y() * image.height() / reference.height());
        if (distance(seen, expected) > kTolerance)
            wrong += QStringLiteral("patch %1: %2 where FFmpeg decodes %3")
                         .arg(i)
                         .arg(hex(seen), hex(expected));
        // The picture is copied into the window as it is: a pixel that is not opaque shows
        // the window's black through it.
        if (image.hasAlphaChannel() && qAlpha(seen) != 255)
            wrong += QStringLiteral("patch %1: alpha %2").arg(i).arg(qAlpha(seen));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

QTEST_MAIN(TestDecoders)
#include "tst_decoders.moc"
