// The program's own build of Qt's FFmpeg backend, played through QMediaPlayer on the offscreen
// platform, as the decks play it: the times it gives each frame at the sink (a frame lasts
// until the next frame's time, the last one until the stream's end, whatever the frame rate
// says), the video stream it plays in a file whose first stream is a cover picture, and what its
// frames say they hold. The clips are made in the build (tests/backend/make_clips.cmake), so
// that the Windows build's run under Wine plays the same ones against the Windows plugin.
#include "coverfirst.h"
#include "media/mediabackend.h"
#include "media/mediaprobe.h"
#include "video/frameconverter.h"
#include "video/framefacts.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cstdlib>

namespace {

QString clip(const QString &name)
{
    return QDir(QStringLiteral(VORLUNE_BACKEND_CLIPS)).filePath(name);
}

struct Shown
{
    qint64 start = 0;
    qint64 end = 0;
    QSize size;
};

// Plays `file` once to its end and gives every frame that reached the sink (false: it did not
// end within `timeout_ms`, or the player failed). `cued`: as a deck readies the next pass,
// paused on its first frame, then sought to the start (a frame handed over while paused), then
// played; the frames count from the seek.
bool play_through(const QString &file, QList<Shown> &frames, bool cued = false,
                  int timeout_ms = 20000)
{
    QMediaPlayer *player = new_media_player(nullptr);
    QVideoSink *sink = new_video_sink(player);
    player->setVideoOutput(sink);
    bool ended = false, failed = false;
    QObject::connect(sink, &QVideoSink::videoFrameChanged, player,
                     [&frames](const QVideoFrame &frame) {
                         if (frame.isValid())
                             frames.append({frame.startTime(), frame.endTime(), frame.size()});
                     });
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, player,
                     [&ended](QMediaPlayer::MediaStatus status) {
                         ended = ended || status == QMediaPlayer::EndOfMedia;
                     });
    QObject::connect(player, &QMediaPlayer::errorOccurred, player, [&failed] { failed = true; });
    player->setSource(QUrl::fromLocalFile(file));
    QElapsedTimer waited;
    waited.start();
    auto wait_for = [&](auto done) {
        while (!done() && !failed && waited.elapsed() < timeout_ms)
            QTest::qWait(5);
        return done();
    };
    auto shown = [&frames] { return !frames.isEmpty(); };
    if (cued) {
        player->pause();
        if (!wait_for(shown)) {
            delete player;
            return false;
        }
        frames.clear();
        player->setPosition(0);
        wait_for(shown);
    }
    player->play();
    wait_for([&ended] { return ended; });
    delete player;
    return ended && !failed;
}

QString listed(const QList<Shown> &frames)
{
    QStringList text;
    for (const Shown &frame : frames)
        text << QStringLiteral("%1-%2").arg(frame.start / 1000).arg(frame.end / 1000);
    return text.join(QLatin1Char(' '));
}

int distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

} // namespace

Q_DECLARE_METATYPE(QList<qint64>)

class TestBackendFrames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void frames_keep_their_own_times_data();
    void frames_keep_their_own_times();
    void plays_the_video_not_the_cover();
    void probe_gives_the_video_length_data();
    void probe_gives_the_video_length();
    void frames_say_what_they_hold_data();
    void frames_say_what_they_hold();

private:
    QTemporaryDir _folder;
};

void TestBackendFrames::initTestCase()
{
    QVERIFY(_folder.isValid());
    QVERIFY2(media_backend_available(), qPrintable(no_media_backend_text()));
}

void TestBackendFrames::frames_keep_their_own_times_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("cued");            // paused, sought to the start, then played
    QTest::addColumn<QList<qint64>>("starts"); // every frame's time, µs
    QTest::addColumn<qint64>("end");           // where the last frame ends

    QList<qint64> steady, held, first, last;
    for (int i = 0; i < 50; ++i)
        steady << i * 40000;
    for (int i = 0; i < 26; ++i) {
        held << (i <= 15 ? i : i + 74) * 40000;
        first << (i == 0 ? 0 : i + 74) * 40000;
    }
    for (int i = 0; i < 25; ++i)
        last << i * 40000;
    for (const char *container : {"mp4", "mkv"}) {
        const QString suffix = QLatin1Char('.') + QLatin1String(container);
        QTest::addRow("25 fps, %s", container)
            << QStringLiteral("steady") + suffix << false << steady << qint64(2000000);
        // Frame 15 stays 3 s: its end is frame 16's time, not 1 / the average rate (154 ms).
        QTest::addRow("a frame held 3 s, %s", container)
            << QStringLiteral("held") + suffix << false << held << qint64(4000000);
        // The first frame stays 3 s, handed over while paused after a seek (as a deck holds the
        // next pass): its end is the second frame's time (Matroska's blocks say 40 ms).
        QTest::addRow("the first frame held 3 s, cued, %s", container)
            << QStringLiteral("first") + suffix << true << first << qint64(4000000);
        // The last frame stays 3.04 s: its stored duration (MP4), the track's end (Matroska).
        QTest::addRow("the last frame held 3.04 s, %s", container)
            << QStringLiteral("last") + suffix << false << last << qint64(4000000);
    }
}

// Every frame reaches the sink, none skipped, and ends where the next one starts.
void TestBackendFrames::frames_keep_their_own_times()
{
    QFETCH(QString, file);
    QFETCH(bool, cued);
    QFETCH(QList<qint64>, starts);
    QFETCH(qint64, end);

    QList<Shown> frames;
    QVERIFY2(play_through(clip(file), frames, cued), qPrintable(listed(frames)));
    QList<qint64> seen;
    for (const Shown &frame : frames)
        seen << frame.start;
    QCOMPARE(seen, starts);
    for (int i = 0; i + 1 < frames.size(); ++i)
        QVERIFY2(frames[i].end == frames[i + 1].start,
                 qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(listed(frames))));
    QCOMPARE(frames.last().end, end);
}

// Stream 0 is a cover picture (an attached PNG without a frame rate) and no stream is flagged
// the default: the backend plays the video, the one the probe reads, and does not divide by
// the cover's rate of 0/0 (Qt 6.4.2 took stream 0 and died of SIGFPE).
void TestBackendFrames::plays_the_video_not_the_cover()
{
    const QString file = _folder.filePath(QStringLiteral("cover-first.mp4"));
    QVERIFY(make_cover_first(clip(QStringLiteral("cover.mp4")), file));
    const MediaInfo info = probe_media(file);
    QVERIFY(info.has_video);
    QCOMPARE(info.size, QSize(320, 240));
    QCOMPARE(info.duration_us, qint64(1000000));

    QList<Shown> frames;
    QVERIFY2(play_through(file, frames), qPrintable(listed(frames)));
    QCOMPARE(frames.size(), 25);
    for (const Shown &frame : frames)
        QCOMPARE(frame.size, info.size);
    QCOMPARE(frames.first().start, 0);
    QCOMPARE(frames.last().end, 1000000);
}

void TestBackendFrames::probe_gives_the_video_length_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("untagged"); // Matroska's DURATION tags renamed away
    QTest::addColumn<qint64>("length"); // µs, from the first frame to the last one's end
    QTest::newRow("mp4, longer audio") << "opus.mp4" << false << qint64(2000000);
    // Not the container's 4 s that the Opus track stretches it to: the video track's own end.
    QTest::newRow("mkv, longer audio") << "opus.mkv" << false << qint64(2000000);
    // A muxer that writes no DURATION tag: where the file's last video packet ends.
    QTest::newRow("mkv, longer audio, no DURATION tag") << "opus.mkv" << true << qint64(2000000);
    QTest::newRow("mkv from 5 s") << "from5s.mkv" << false << qint64(2000000);
    QTest::newRow("mkv from 5 s, no DURATION tag") << "from5s.mkv" << true << qint64(2000000);
    QTest::newRow("mkv, last frame held 3.04 s") << "last.mkv" << false << qint64(4000000);
    QTest::newRow("mp4, last frame held 3.04 s") << "last.mp4" << false << qint64(4000000);
}

// The probe's length of a Matroska file is the video stream's own (its last frame's end), as
// it is for MP4.
void TestBackendFrames::probe_gives_the_video_length()
{
    QFETCH(QString, file);
    QFETCH(bool, untagged);
    QFETCH(qint64, length);
    QString path = clip(file);
    if (untagged) {
        // The tag's name, in place: "DURATION" becomes "DURATIOX", the file keeps its layout.
        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QByteArray bytes = in.readAll();
        QVERIFY(bytes.contains("DURATION"));
        bytes.replace("DURATION", "DURATIOX");
        path = _folder.filePath(QStringLiteral("untagged-") + file);
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(bytes), bytes.size());
    }
    const MediaInfo info = probe_media(path);
    QVERIFY2(info.opened && info.has_video, qPrintable(info.error));
    // Matroska's timestamps are whole milliseconds.
    QVERIFY2(std::abs(info.duration_us - length) <= 1000,
             qPrintable(QString::number(info.duration_us)));
}

void TestBackendFrames::frames_say_what_they_hold_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("decoded"); // the decoder's pixel format
    QTest::addColumn<QString>("mapped");  // what the frame's planes hold
    QTest::addColumn<int>("tolerance");
    // Qt 6.4.2 labelled these YUV420P, P016 (two of three planes mapped), RGBA8888 (planar
    // RGB, unconverted).
    QTest::newRow("yuv444p, H.264") << "bars-yuv444p.mp4"
                                    << "yuv444p"
                                    << "yuv444p" << 6;
    QTest::newRow("yuv422p10le, ProRes 422") << "bars-yuv422p10le.mov"
                                             << "yuv422p10le"
                                             << "yuv422p10le" << 6;
    // (FFmpeg's ProRes decoder gives 4444 in 12 bits.)
    QTest::newRow("yuv444p12le, ProRes 4444") << "bars-yuv444p10le.mov"
                                              << "yuv444p12le"
                                              << "yuv444p12le" << 6;
    QTest::newRow("yuva444p12le, ProRes 4444 with alpha") << "bars-yuva444p10le.mov"
                                                          << "yuva444p12le"
                                                          << "yuva444p12le" << 6;
    QTest::newRow("gbrp, H.264 RGB") << "bars-gbrp.mp4"
                                     << "gbrp"
                                     << "bgra" << 0;
}

// The frames at the sink carry the backend's own word on what they hold (the function the
// player resolves from the plugin), every plane is mapped, and the colour bars convert right.
void TestBackendFrames::frames_say_what_they_hold()
{
    QFETCH(QString, file);
    QFETCH(QString, decoded);
    QFETCH(QString, mapped);
    QFETCH(int, tolerance);
    QVERIFY2(frame_info_function(), "the plugin's vorlune_frame_info was not resolved");

    QMediaPlayer *player = new_media_player(this);
    QVideoSink *sink = new_video_sink(player);
    player->setVideoOutput(sink);
    QVideoFrame first;
    connect(sink, &QVideoSink::videoFrameChanged, player, [&first](const QVideoFrame &frame) {
        if (!first.isValid() && frame.isValid()) first = frame;
    });
    player->setSource(QUrl::fromLocalFile(clip(file)));
    player->play();
    QTRY_VERIFY_WITH_TIMEOUT(first.isValid(), 10000);
    delete player;

    const FrameFacts facts = frame_facts(first);
    QVERIFY(facts.from_backend);
    QCOMPARE(QString::fromLatin1(av_get_pix_fmt_name(facts.decoded)), decoded);
    QCOMPARE(QString::fromLatin1(av_get_pix_fmt_name(facts.format)), mapped);
    QVERIFY(first.map(QVideoFrame::ReadOnly));
    for (int plane = 0; plane < av_pix_fmt_count_planes(facts.format); ++plane)
        QVERIFY2(first.bits(plane) && first.bytesPerLine(plane) > 0,
                 qPrintable(QStringLiteral("plane %1").arg(plane)));
    first.unmap();

    QImage image;
    QVERIFY(FrameConverter().convert(first, image));
    const QList<QRgb> bars{0xff0000, 0x00ff00, 0x0000ff, 0xffff00,
                           0x00ffff, 0xff00ff, 0xffffff, 0x000000};
    QStringList wrong;
    for (int i = 0; i < bars.size(); ++i) {
        const QRgb seen = image.pixel(i * 40 + 20, 120);
        if (distance(seen, bars[i]) > tolerance)
            wrong +=
                QStringLiteral("bar %1: %2").arg(i).arg(seen & 0xffffff, 6, 16, QLatin1Char('0'));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

QTEST_MAIN(TestBackendFrames)
#include "tst_backend_frames.moc"
