// Colours through the show window's surface for every pixel format the backend hands over: a
// clip of colour bars in each format, tagged as the encoder made it (BT.601 for SD, BT.709 for
// HD, limited or full range) or untagged, decoded and painted by the surface; the bars' centres
// must come out as the colours that went in.
#include "root.h"
#include "spiderplayer.h"
#include "testsupport.h"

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

    const QSize sd(720, 480);
    const QSize hd(1280, 720);
    for (const char *format : {"yuv420p", "yuv422p", "yuv444p", "yuv420p10le"}) {
        QTest::addRow("%s SD", format) << QString::fromLatin1(format) << sd << "bt601" << false
                                       << true << "mp4";
        QTest::addRow("%s HD", format) << QString::fromLatin1(format) << hd << "bt709" << false
                                       << true << "mp4";
    }
    QTest::newRow("yuvj420p SD, full range") << "yuvj420p" << sd << "bt601" << true << true
                                             << "mp4";
    QTest::newRow("yuvj420p HD, full range") << "yuvj420p" << hd << "bt709" << true << true
                                             << "mp4";
    QTest::newRow("nv12 SD") << "nv12" << sd << "bt601" << false << true << "mkv";
    QTest::newRow("nv12 HD") << "nv12" << hd << "bt709" << false << true << "mkv";
    QTest::newRow("yuv444p SD, untagged") << "yuv444p" << sd << "bt601" << false << false << "mp4";
    QTest::newRow("yuv420p HD, untagged") << "yuv420p" << hd << "bt709" << false << false << "mp4";
}

void TestWindowColours::bars_keep_their_colours()
{
    QFETCH(QString, pixel_format);
    QFETCH(QSize, size);
    QFETCH(QString, matrix);
    QFETCH(bool, full_range);
    QFETCH(bool, tagged);
    QFETCH(QString, container);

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
    if (container == QLatin1String("mkv"))
        arguments += {QStringLiteral("-c:v"), QStringLiteral("rawvideo")};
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
    QVERIFY2(window.error_text.isEmpty(), qPrintable(window.error_text));
    int frames = 0;
    connect(window.video->videoSink(), &QVideoSink::videoFrameChanged, &window,
            [&frames](const QVideoFrame &frame) { frames += frame.isValid() ? 1 : 0; });
    window.show_player();
    QTRY_VERIFY(frames > 0);

    const QImage image = window.video->image();
    QCOMPARE(image.size(), size);
    const int width = size.width() / 8;
    QStringList wrong;
    for (int i = 0; i < kBars.size(); ++i) {
        const QRgb seen = image.pixel(i * width + width / 2, size.height() / 2);
        if (distance(seen, kBars[i]) > kTolerance)
            wrong += QStringLiteral("bar %1: %2 for %3")
                         .arg(i)
                         .arg(seen & 0xffffff, 6, 16, QLatin1Char('0'))
                         .arg(kBars[i] & 0xffffff, 6, 16, QLatin1Char('0'));
    }
    const QRgb black = image.pixel(size.width() - width / 2, size.height() / 2);
    if (distance(black, qRgb(0, 0, 0)) > kTolerance)
        wrong += QStringLiteral("black: %1").arg(black & 0xffffff, 6, 16, QLatin1Char('0'));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

QTEST_MAIN(TestWindowColours)
#include "tst_window_colours.moc"
