// Colours through the show window's surface for every pixel format the backend hands over: a
// clip of colour bars in each format, tagged as the encoder made it (BT.601 for SD, BT.709 for
// HD, limited or full range) or untagged, decoded and painted by the surface; the bars' centres
// must come out as the colours that went in. A format that can't be shown right is the error
// screen and a log line that names the file, never a wrong picture.
#include "media/mediaprobe.h"
#include "settings/root.h"
#include "testsupport.h"
#include "views/spiderplayer.h"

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
    QTest::addColumn<QString>("pixel_format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("matrix"); // bt601 or bt709, as the encoder converted
    QTest::addColumn<bool>("full_range");
    QTest::addColumn<bool>("tagged"); // the stream says its matrix and range
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("codec"); // libx264 lossless unless named

    const QSize sd(720, 480);
    const QSize hd(1280, 720);
    for (const char *format : {"yuv420p", "yuv422p", "yuv444p", "yuv420p10le"}) {
        QTest::addRow("%s SD", format) << QString::fromLatin1(format) << sd << "bt601" << false
                                       << true << "mp4" << QString();
        QTest::addRow("%s HD", format) << QString::fromLatin1(format) << hd << "bt709" << false
                                       << true << "mp4" << QString();
    }
    // Deeper 4:2:2 and 4:4:4: the backend hands them over labelled P016, unconverted.
    for (const char *format : {"yuv422p10le", "yuv444p10le"}) {
        QTest::addRow("%s SD", format) << QString::fromLatin1(format) << sd << "bt601" << false
                                       << true << "mp4" << QString();
        QTest::addRow("%s HD", format) << QString::fromLatin1(format) << hd << "bt709" << false
                                       << true << "mp4" << QString();
    }
    QTest::newRow("yuv444p12le HD, HEVC") << "yuv444p12le" << hd << "bt709" << false << true
                                          << "mp4" << "libx265";
    QTest::newRow("yuv422p10le HD, untagged") << "yuv422p10le" << hd << "bt709" << false << false
                                              << "mp4" << QString();
    // What editors export: ProRes 422 (yuv422p10le) and 4444 (yuv444p10le, and with alpha).
    QTest::newRow("ProRes 422 HD") << "yuv422p10le" << hd << "bt709" << false << true << "mov"
                                   << "prores_ks:2";
    QTest::newRow("ProRes 4444 HD") << "yuv444p10le" << hd << "bt709" << false << true << "mov"
                                    << "prores_ks:4";
    QTest::newRow("ProRes 4444 with alpha HD") << "yuva444p10le" << hd << "bt709" << false << true
                                               << "mov" << "prores_ks:4";
    QTest::newRow("yuvj420p SD, full range") << "yuvj420p" << sd << "bt601" << true << true
                                             << "mp4" << QString();
    QTest::newRow("yuvj420p HD, full range") << "yuvj420p" << hd << "bt709" << true << true
                                             << "mp4" << QString();
    QTest::newRow("nv12 SD") << "nv12" << sd << "bt601" << false << true << "mkv" << "rawvideo";
    QTest::newRow("nv12 HD") << "nv12" << hd << "bt709" << false << true << "mkv" << "rawvideo";
    QTest::newRow("yuv444p SD, untagged") << "yuv444p" << sd << "bt601" << false << false << "mp4"
                                          << QString();
    QTest::newRow("yuv420p HD, untagged") << "yuv420p" << hd << "bt709" << false << false << "mp4"
                                          << QString();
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

    const QString name = QString::fromLatin1(QTest::currentDataTag())
                             .replace(QRegularExpression(QStringLiteral("[^a-zA-Z0-9]+")),
                                      QStringLiteral("-")) +
                         QLatin1Char('.') + container;
    const QString clip = _root.filePath(name);
    QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          bars_source(size), QStringLiteral("-vf"),
                          QStringLiteral("scale=out_color_matrix=%1:out_range=%2,format=%3")
                              .arg(matrix, full_range ? QStringLiteral("pc") : QStringLiteral("tv"),
                                   pixel_format)};
    if (tagged) {
        arguments += {QStringLiteral("-colorspace"),
                      matrix == QLatin1String("bt709") ? QStringLiteral("bt709")
                                                       : QStringLiteral("smpte170m"),
                      QStringLiteral("-color_range"),
                      full_range ? QStringLiteral("pc") : QStringLiteral("tv")};
    }
    if (codec == QLatin1String("rawvideo"))
        arguments += {QStringLiteral("-c:v"), QStringLiteral("rawvideo")};
    else if (codec == QLatin1String("libx265"))
        arguments += {QStringLiteral("-c:v"), QStringLiteral("libx265"), QStringLiteral("-x265-params"),
                      QStringLiteral("lossless=1:log-level=error")};
    else if (codec.startsWith(QLatin1String("prores_ks:")))
        arguments += {QStringLiteral("-c:v"), QStringLiteral("prores_ks"), QStringLiteral("-profile:v"),
                      codec.section(QLatin1Char(':'), 1)};
    else
        arguments += {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-qp"),
                      QStringLiteral("0"), QStringLiteral("-preset"), QStringLiteral("ultrafast")};
    QVERIFY(testsupport::run_ffmpeg(clip, arguments));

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
    auto at = [&](int x, int y) {
        return image.pixel(x * image.width() / size.width(), y * image.height() / size.height());
    };
    const int width = size.width() / 8;
    QStringList wrong;
    for (int i = 0; i < kBars.size(); ++i) {
        const QRgb seen = at(i * width + width / 2, size.height() / 2);
        if (distance(seen, kBars[i]) > kTolerance)
            wrong += QStringLiteral("bar %1: %2 for %3")
                         .arg(i)
                         .arg(seen & 0xffffff, 6, 16, QLatin1Char('0'))
                         .arg(kBars[i] & 0xffffff, 6, 16, QLatin1Char('0'));
    }
    const QRgb black = at(size.width() - width / 2, size.height() / 2);
    if (distance(black, qRgb(0, 0, 0)) > kTolerance)
        wrong += QStringLiteral("black: %1").arg(black & 0xffffff, 6, 16, QLatin1Char('0'));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

void TestWindowColours::unshowable_format_is_an_error_data()
{
    QTest::addColumn<QString>("pixel_format");
    QTest::addColumn<QString>("codec");
    // Planar RGB: the backend labels it RGBA8888 and hands over its planes unconverted.
    QTest::newRow("gbrp, x264 RGB") << "gbrp" << "libx264rgb";
    QTest::newRow("gbrp10le, HEVC") << "gbrp10le" << "libx265";
}

void TestWindowColours::unshowable_format_is_an_error()
{
    QFETCH(QString, pixel_format);
    QFETCH(QString, codec);
    const QString clip = _root.filePath(pixel_format + QStringLiteral("-rgb.mkv"));
    QVERIFY(testsupport::run_ffmpeg(
        clip, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
               bars_source(QSize(320, 240)), QStringLiteral("-vf"),
               QStringLiteral("format=") + pixel_format, QStringLiteral("-c:v"), codec}));
    const QString log_path = root_path(QStringLiteral("runtime.log"));
    QFile::remove(log_path);
    QFile settings(_root.filePath(QStringLiteral("settings.json")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral("{\"mode\": \"precomposed\", \"video_file\": \"%1\"}")
                       .arg(clip)
                       .toUtf8());
    settings.close();
    SpiderPlayer window(settings.fileName());
    if (!probe_media(clip).decodable) QSKIP("this build of FFmpeg can't decode the clip");
    QVERIFY2(window.error_text.isEmpty(), qPrintable(window.error_text));
    window.show_player();
    const QString expected = QStringLiteral("Kunne ikke spille %1: bildeformatet %2 kan ikke vises riktig")
                                 .arg(QDir::toNativeSeparators(clip), pixel_format);
    QTRY_COMPARE(window.error_text, expected);
    QCOMPARE(window.phase, QStringLiteral("ERROR"));
    QVERIFY(window.video.isNull()); // the error screen replaced the picture
    QFile log(log_path);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(log.readAll()).contains(expected));
}

QTEST_MAIN(TestWindowColours)
#include "tst_window_colours.moc"
