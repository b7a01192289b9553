// Clips as phones, editors and screen recorders export them, in both windows (the show window
// and the overlay window's show): timestamps that start after 0, a display matrix that turns
// the picture, pixels that are not square, frames held for seconds, a long last frame, Matroska
// with longer audio, a cover picture as the first stream, untagged video 1280 wide. Each clip is
// made by the test with ffmpeg, or by the build (tests/backend/make_clips.cmake).
#include "coverfirst.h"
#include "media/mediaprobe.h"
#include "playback/showcontroller.h"
#include "settings/root.h"
#include "testsupport.h"
#include "video/fittedpicture.h"
#include "views/overlay_player.h"
#include "views/overlaysurface.h"
#include "views/spiderplayer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

constexpr qint64 kFrameUs = 40000; // 25 fps
constexpr int kFrames = 150;       // 6 s

int distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// One of the two windows, on the clip `video`, full screen on the offscreen display.
struct Window
{
    std::unique_ptr<ShowWindow> window;
    ShowController *show = nullptr;

    Window(const QString &root, const QString &video, bool overlay)
    {
        SettingsRecord settings;
        settings.video_file = video;
        const QString path = root + QStringLiteral("/settings.json");
        if (overlay) {
            settings.mode = QStringLiteral("continuous_overlay");
            settings.ghost_file = video;
            settings.ghost_gap_seconds = JsonValue(qint64(3600)); // no ghost pass in the test
            window = std::make_unique<OverlayPlayer>(path, settings);
        } else {
            settings.mode = QStringLiteral("precomposed");
            settings.ghost_entries_seconds = {3.0};
            write_settings(path, settings);
            window = std::make_unique<SpiderPlayer>(path);
        }
        show = window->controller();
    }

    static void write_settings(const QString &path, const SettingsRecord &settings)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("{\"mode\": \"%1\", \"video_file\": \"%2\", "
                                  "\"ghost_entries_seconds\": [3]}")
                       .arg(settings.mode, settings.video_file)
                       .toUtf8());
    }

    // The picture on screen and where it is.
    QImage image() const
    {
        if (auto *spider = qobject_cast<SpiderPlayer *>(window.get())) return spider->video->image();
        return qobject_cast<OverlaySurface *>(window->centralWidget())->show_picture().image();
    }
    QRect target() const
    {
        if (auto *spider = qobject_cast<SpiderPlayer *>(window.get())) return spider->video->target();
        return qobject_cast<OverlaySurface *>(window->centralWidget())
            ->show_picture()
            .target(surface());
    }
    QSize surface() const { return window->centralWidget()->size(); }
};

} // namespace

Q_DECLARE_METATYPE(QList<qint64>)

class TestWindowClips : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void count_from_the_first_frame_data();
    void count_from_the_first_frame();
    void shown_as_meant_data();
    void shown_as_meant();
    void plays_as_the_file_says_data();
    void plays_as_the_file_says();

private:
    QTemporaryDir _root;
    QString _plain;
};

void TestWindowClips::initTestCase()
{
    QVERIFY(_root.isValid());
    ROOT = _root.path();
    _plain = _root.filePath(QStringLiteral("plain.mp4"));
    QVERIFY(testsupport::run_ffmpeg(
        _plain, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("testsrc2=s=160x120:r=25:d=6"), QStringLiteral("-c:v"),
                 QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                 QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}));
}

void TestWindowClips::count_from_the_first_frame_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<int>("offset_s");
    QTest::addColumn<bool>("overlay");
    for (const char *container : {"mp4", "mkv"}) {
        for (int offset : {2, 5}) {
            QTest::addRow("%s from %d s, show window", container, offset)
                << QString::fromLatin1(container) << offset << false;
            QTest::addRow("%s from %d s, overlay window", container, offset)
                << QString::fromLatin1(container) << offset << true;
        }
    }
    QTest::newRow("mp4 from 36000 s, show window") << "mp4" << 36000 << false;
}

// The loop shows the whole video, the length counts from the first frame (the self-test and
// the reports read it there), and the jumps of the keys (2: the ghost entry at 3 s, R: the
// start) land where they count from the first frame. (Jumps in Matroska files go to the start:
// the backend has no length for them; see the README.)
void TestWindowClips::count_from_the_first_frame()
{
    QFETCH(QString, container);
    QFETCH(int, offset_s);
    QFETCH(bool, overlay);
    const QString clip =
        _root.filePath(QStringLiteral("from-%1.%2").arg(offset_s).arg(container));
    QVERIFY(testsupport::run_ffmpeg(clip, {QStringLiteral("-i"), _plain, QStringLiteral("-c"),
                                           QStringLiteral("copy"),
                                           QStringLiteral("-output_ts_offset"),
                                           QString::number(offset_s)}));
    Window w(_root.path(), clip, overlay);
    QVERIFY2(w.window->error_text.isEmpty(), qPrintable(w.window->error_text));
    QList<qint64> starts;
    connect(w.show, &ShowController::frame, w.window.get(),
            [&starts](const QVideoFrame &frame) { starts.append(frame.startTime()); });
    w.window->show_player();

    // A whole pass, then the next one's start.
    auto wrapped = [&starts] {
        for (int i = 1; i < starts.size(); ++i)
            if (starts[i] < starts[i - 1]) return i;
        return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(wrapped() > 0, 20000);
    QCOMPARE(w.show->length_ms(), 6000);
    const int end = wrapped();
    QCOMPARE(starts.first(), 0);
    QCOMPARE(starts.at(end), 0);
    // Every frame of the pass, in order (a frame or two may be late on a loaded machine, never
    // a stretch of them), up to the last one.
    QVERIFY2(end >= kFrames - 3, qPrintable(QStringLiteral("%1 frames in the pass").arg(end)));
    QCOMPARE(starts.at(end - 1), (kFrames - 1) * kFrameUs);
    for (int i = 1; i < end; ++i)
        QVERIFY(starts[i] - starts[i - 1] >= kFrameUs && starts[i] - starts[i - 1] <= 3 * kFrameUs);

    if (overlay) return; // the overlay's show has no jump keys
    // Where a jump lands: the first frame after the key within `slack` of `target`, among the
    // first three (a frame from before the key may still have been on its way); -1 if none.
    auto landing = [&starts](qint64 target, qint64 slack) -> qint64 {
        for (int i = 0; i < std::min<int>(3, int(starts.size())); ++i)
            if (std::abs(starts[i] - target) <= slack) return starts[i];
        return -1;
    };
    auto frames = [&starts] {
        QStringList shown;
        for (qint64 start : starts)
            shown << QString::number(start);
        return shown.join(QLatin1Char(' '));
    };
    // Key 2: the first ghost entry, 3 s after the first frame.
    starts.clear();
    w.window->select_number(1); // key 2
    QTRY_VERIFY_WITH_TIMEOUT(starts.size() >= 3, 5000);
    const bool mp4 = container == QLatin1String("mp4");
    const qint64 landed = landing(mp4 ? 3000000 : 0, mp4 ? kFrameUs : 0);
    QVERIFY2(landed >= 0, qPrintable(frames()));
    QVERIFY2(w.show->position_ms() >= landed / 1000 && w.show->position_ms() < 6000,
             qPrintable(QString::number(w.show->position_ms())));
    // R: the start, the first frame.
    QTest::qWait(300);
    starts.clear();
    w.window->restart();
    QTRY_VERIFY_WITH_TIMEOUT(starts.size() >= 3, 5000);
    QVERIFY2(landing(0, 0) == 0, qPrintable(frames()));
}

void TestWindowClips::shown_as_meant_data()
{
    QTest::addColumn<int>("rotation");  // the display matrix's clockwise turn
    QTest::addColumn<QString>("aspect"); // the sample aspect ratio, "1" for square pixels
    QTest::addColumn<bool>("overlay");
    for (bool overlay : {false, true}) {
        const char *name = overlay ? "overlay window" : "show window";
        for (int rotation : {90, 180, 270})
            QTest::addRow("turned %d, %s", rotation, name) << rotation << "1" << overlay;
        QTest::addRow("PAL 16:9 (64:45), %s", name) << 0 << "64/45" << overlay;
        QTest::addRow("PAL 4:3 (16:15), %s", name) << 0 << "16/15" << overlay;
        QTest::addRow("square, %s", name) << 0 << "1" << overlay;
    }
}

// Upright and the right shape: the picture has the shape and the content of FFmpeg's own
// rendering of the clip (turned by its display matrix, its pixels made square).
void TestWindowClips::shown_as_meant()
{
    QFETCH(int, rotation);
    QFETCH(QString, aspect);
    QFETCH(bool, overlay);
    // Four quadrants of distinct colours, 180 x 144 stored pixels (a PAL frame's shape).
    const QString name = QStringLiteral("shape-%1-%2").arg(rotation).arg(QString(aspect).replace(QLatin1Char('/'), QLatin1Char('-')));
    const QString stored = _root.filePath(name + QStringLiteral("-stored.mp4"));
    QVERIFY(testsupport::run_ffmpeg(
        stored,
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("color=c=red:s=180x144:r=25:d=1,"
                        "drawbox=x=90:y=0:w=90:h=72:c=lime:t=fill,"
                        "drawbox=x=0:y=72:w=90:h=72:c=blue:t=fill,"
                        "drawbox=x=90:y=72:w=90:h=72:c=white:t=fill,setsar=") + aspect,
         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
         QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}));
    QString clip = stored;
    if (rotation) {
        clip = _root.filePath(name + QStringLiteral(".mp4"));
        QVERIFY(testsupport::run_ffmpeg(
            clip, {QStringLiteral("-i"), stored, QStringLiteral("-c"), QStringLiteral("copy"),
                   QStringLiteral("-metadata:s:v:0"),
                   QStringLiteral("rotate=%1").arg(rotation)}));
    }
    // FFmpeg's own picture: turned by the display matrix, pixels made square.
    const QString reference_file = _root.filePath(name + QStringLiteral(".png"));
    QVERIFY(testsupport::run_ffmpeg(
        reference_file,
        {QStringLiteral("-i"), clip, QStringLiteral("-vf"),
         QStringLiteral("scale=trunc(iw*sar/2)*2:ih,setsar=1"), QStringLiteral("-frames:v"),
         QStringLiteral("1")}));
    const QImage reference(reference_file);
    QVERIFY(!reference.isNull());

    Window w(_root.path(), clip, overlay);
    QVERIFY2(w.window->error_text.isEmpty(), qPrintable(w.window->error_text));
    int frames = 0;
    connect(w.show, &ShowController::frame, w.window.get(), [&frames] { ++frames; });
    w.window->show_player();
    QTRY_VERIFY(frames > 0);

    QCOMPARE(w.target(), FittedPicture::fit(reference.size(), w.surface()));
    const QImage image = w.image();
    QCOMPARE(image.size(), w.target().size());
    QStringList wrong;
    for (const QPointF share : {QPointF(0.25, 0.25), QPointF(0.75, 0.25), QPointF(0.25, 0.75),
                                QPointF(0.75, 0.75)}) {
        const QRgb want = reference.pixel(int(share.x() * reference.width()),
                                          int(share.y() * reference.height()));
        const QRgb seen =
            image.pixel(int(share.x() * image.width()), int(share.y() * image.height()));
        if (distance(want, seen) > 40)
            wrong += QStringLiteral("at %1,%2: #%3 for #%4")
                         .arg(share.x())
                         .arg(share.y())
                         .arg(seen & 0xffffff, 6, 16, QLatin1Char('0'))
                         .arg(want & 0xffffff, 6, 16, QLatin1Char('0'));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

void TestWindowClips::plays_as_the_file_says_data()
{
    QTest::addColumn<QString>("file");      // made by the build (tests/backend/clips)
    QTest::addColumn<QList<qint64>>("starts"); // a pass's frames, µs (empty: not checked)
    QTest::addColumn<qint64>("length_ms");  // the show's length
    QTest::addColumn<bool>("overlay");

    QList<qint64> held, last, steady, cover;
    for (int i = 0; i < 26; ++i)
        held << (i <= 15 ? i : i + 74) * kFrameUs;
    for (int i = 0; i < 25; ++i)
        last << i * kFrameUs;
    for (int i = 0; i < 50; ++i)
        steady << i * kFrameUs;
    cover = last;
    for (bool overlay : {false, true}) {
        const char *name = overlay ? "overlay window" : "show window";
        for (const char *container : {"mp4", "mkv"}) {
            // Frame 15 stays 3 s: no stall, no reload, the frames after it shown, 4 s a pass.
            QTest::addRow("a frame held 3 s, %s, %s", container, name)
                << QStringLiteral("held.%1").arg(QLatin1String(container)) << held << qint64(4000)
                << overlay;
            // The last frame stays 3.04 s: not cut short, 4 s a pass.
            QTest::addRow("the last frame held 3.04 s, %s, %s", container, name)
                << QStringLiteral("last.%1").arg(QLatin1String(container)) << last << qint64(4000)
                << overlay;
        }
        // 2 s of video beside 4 s of Opus: the length is the video's, nothing "cut short".
        QTest::addRow("mkv with longer audio, %s", name) << "opus.mkv" << steady << qint64(2000)
                                                         << overlay;
        // Stream 0 a cover picture, no stream the default: the video plays.
        QTest::addRow("a cover picture first, %s", name) << "cover-first.mp4" << cover
                                                         << qint64(1000) << overlay;
        // Untagged 1280x536: BT.709 (checked below by the bars' colours).
        QTest::addRow("untagged 1280x536, %s", name) << "bars-1280x536-untagged.mp4"
                                                     << QList<qint64>() << qint64(200) << overlay;
    }
}

// A whole pass of every frame at its own time and then the next pass, as long as the file
// says; the pass takes the video's own length on the wall clock; nothing in runtime.log (no
// stall, no reload, no "cut short"); the bars of the untagged clip in their colours.
void TestWindowClips::plays_as_the_file_says()
{
    QFETCH(QString, file);
    QFETCH(QList<qint64>, starts);
    QFETCH(qint64, length_ms);
    QFETCH(bool, overlay);
    const QDir clips(QStringLiteral(VORLUNE_BACKEND_CLIPS));
    QString clip = clips.filePath(file);
    if (file == QLatin1String("cover-first.mp4")) {
        clip = _root.filePath(file);
        if (!QFile::exists(clip))
            QVERIFY(make_cover_first(clips.filePath(QStringLiteral("cover.mp4")), clip));
    }
    QVERIFY2(QFile::exists(clip), qPrintable(clip));
    const QString log_path = root_path(QStringLiteral("runtime.log"));
    QFile::remove(log_path);

    Window w(_root.path(), clip, overlay);
    QVERIFY2(w.window->error_text.isEmpty(), qPrintable(w.window->error_text));
    QList<qint64> seen;
    QList<qint64> arrived; // ms on the wall clock
    QList<QSize> sizes;
    QElapsedTimer clock;
    clock.start();
    connect(w.show, &ShowController::frame, w.window.get(), [&](const QVideoFrame &frame) {
        seen.append(frame.startTime());
        arrived.append(clock.elapsed());
        sizes.append(frame.size());
    });
    w.window->show_player();
    // A whole pass, then the next one's first frame.
    auto wrapped = [&seen] {
        for (int i = 1; i < seen.size(); ++i)
            if (seen[i] < seen[i - 1]) return i;
        return -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(wrapped() > 0, int(3 * length_ms) + 10000);
    QVERIFY2(w.window->error_text.isEmpty(), qPrintable(w.window->error_text));
    QCOMPARE(w.show->length_ms(), length_ms);
    const int end = wrapped();
    QCOMPARE(seen.first(), 0);
    QCOMPARE(seen.at(end), 0);
    if (!starts.isEmpty()) {
        QCOMPARE(seen.mid(0, end), starts);
        // The pass on the wall clock: its length and the seam (a frame or two), never less.
        const qint64 pass_ms = arrived.at(end) - arrived.first();
        QVERIFY2(pass_ms >= length_ms - 40 && pass_ms <= length_ms + 400,
                 qPrintable(QStringLiteral("a pass of %1 ms").arg(pass_ms)));
    }
    for (const QSize &size : sizes)
        QCOMPARE(size, w.show->media().size);
    QFile log(log_path);
    const QString logged = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll())
                                                         : QString();
    QVERIFY2(logged.isEmpty(), qPrintable(logged));

    if (file.startsWith(QLatin1String("bars-"))) {
        // The bars (red, green, blue, yellow, cyan, magenta, white, black), converted by BT.709.
        const QList<QRgb> bars{0xff0000, 0x00ff00, 0x0000ff, 0xffff00,
                               0x00ffff, 0xff00ff, 0xffffff, 0x000000};
        const QImage image = w.image();
        QStringList wrong;
        for (int i = 0; i < bars.size(); ++i) {
            const QRgb seen_colour = image.pixel((2 * i + 1) * image.width() / 16,
                                                 image.height() / 2);
            if (distance(seen_colour, bars[i]) > 6)
                wrong += QStringLiteral("bar %1: #%2").arg(i).arg(seen_colour & 0xffffff, 6, 16,
                                                                   QLatin1Char('0'));
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    }
}

QTEST_MAIN(TestWindowClips)
#include "tst_window_clips.moc"
