// What the program's build of Qt's FFmpeg backend gives back (backend/patches/device-io-free.patch
// and end-once.patch): a player given one source device after another keeps nothing of the
// ones before, and a stream's end is reported once, however long the player's thread takes to
// answer it.
#include "media/mediabackend.h"
#include "testsupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QVideoSink>

#include <memory>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's own count (GCC ships no header for its allocator's interface).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define VORLUNE_HEAP_FIGURES 1
#elif defined(__GLIBC__)
#include <malloc.h>
#define VORLUNE_HEAP_FIGURES 1
#endif

namespace {

constexpr int kTimeout = 20000;

#ifdef VORLUNE_HEAP_FIGURES
// Bytes the process has allocated and not freed (the allocator's own figure, not RSS).
qint64 heap_in_use()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}
#endif

// Counts the queued calls that reach the backend's decoder object (its renderers' reports).
class DecoderCalls : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall && receiver &&
            qstrcmp(receiver->metaObject()->className(), "QFFmpeg::Decoder") == 0)
            ++count;
        return false;
    }
};

} // namespace

class TestBackendResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sources_leave_nothing_data();
    void sources_leave_nothing();
    void end_reported_once();

private:
    // Gives the player a new device over `bytes` and waits until it has taken or refused it.
    bool open(const QByteArray &bytes);

    QTemporaryDir _folder;
    QByteArray _small_clip;
    QByteArray _clip;
    std::unique_ptr<QMediaPlayer> _player;
    std::unique_ptr<QVideoSink> _sink;
    std::unique_ptr<QBuffer> _device; // the player's source; the one before goes after the change
};

void TestBackendResources::initTestCase()
{
    QVERIFY(_folder.isValid());
    const QString clip = _folder.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(testsupport::make_clip(clip, 1.0));
    _clip = testsupport::read_file(clip);
    QVERIFY(!_clip.isEmpty());
#ifndef Q_OS_WIN
    // Frames of a few kilobytes: what the decoder holds at a moment is small beside a leak.
    const QString small = _folder.filePath(QStringLiteral("small.mp4"));
    QVERIFY(testsupport::make_clip(small, 1.0, QSize(64, 64)));
    _small_clip = testsupport::read_file(small);
    QVERIFY(!_small_clip.isEmpty());
#endif
    QVERIFY(media_backend_available());
}

void TestBackendResources::init()
{
    _player.reset(new_media_player(nullptr));
    _sink.reset(new_video_sink(nullptr));
    _player->setVideoSink(_sink.get());
}

void TestBackendResources::cleanup()
{
    _player.reset();
    _sink.reset();
    _device.reset();
}

bool TestBackendResources::open(const QByteArray &bytes)
{
    auto device = std::make_unique<QBuffer>();
    device->setData(bytes);
    if (!device->open(QIODevice::ReadOnly)) return false;
    bool failed = false;
    const QMetaObject::Connection error =
        connect(_player.get(), &QMediaPlayer::errorOccurred, this, [&failed] { failed = true; });
    _player->setSourceDevice(device.get(), QUrl(QStringLiteral("clip.mp4")));
    _device = std::move(device); // the player has let go of the device before
    const bool settled = QTest::qWaitFor(
        [&] {
            const QMediaPlayer::MediaStatus status = _player->mediaStatus();
            return failed || status == QMediaPlayer::LoadedMedia ||
                   status == QMediaPlayer::InvalidMedia;
        },
        kTimeout);
    disconnect(error);
    return settled;
}

void TestBackendResources::sources_leave_nothing_data()
{
    QTest::addColumn<bool>("video");
    QTest::newRow("a video") << true;
    QTest::newRow("not a video") << false;
}

// Qt's backend kept the reader of every source device (its 32 KB buffer, more once probing
// had grown it), also of one it could not open: a playlist, or a file opened again and again
// while it is damaged, grew by that much each time.
void TestBackendResources::sources_leave_nothing()
{
#ifndef VORLUNE_HEAP_FIGURES
    QSKIP("the allocator's figures are read from glibc or AddressSanitizer only");
#else
    QFETCH(bool, video);
    const QByteArray bytes = video ? _small_clip : QByteArray(256 * 1024, '\x5a');
    constexpr int kWarmUp = 10;
    constexpr int kOpens = 100;
    for (int i = 0; i < kWarmUp; ++i)
        QVERIFY(open(bytes));
    const qint64 before = heap_in_use();
    for (int i = 0; i < kOpens; ++i)
        QVERIFY(open(bytes));
    const qint64 grown = heap_in_use() - before;
    if (video) QCOMPARE(_player->mediaStatus(), QMediaPlayer::LoadedMedia);
    // A kilobyte a source is what the frames the decoder happens to hold can change.
    QVERIFY2(grown < kOpens * 1024,
             qPrintable(QStringLiteral("%1 bytes more after %2 sources").arg(grown).arg(kOpens)));
#endif
}

// The renderer reported the end at every turn of its thread until the decoder paused it, and
// each report was an event for the player's thread: thousands while that thread was busy.
// Here the player's thread is held while the stream ends.
void TestBackendResources::end_reported_once()
{
    QVERIFY(open(_clip));
    DecoderCalls calls;
    QCoreApplication::instance()->installEventFilter(&calls);
    _player->play();
    QTRY_VERIFY_WITH_TIMEOUT(_player->position() >= 300, kTimeout);
    calls.count = 0;
    QElapsedTimer held;
    held.start();
    QThread::msleep(1500); // the clip's last frame and its end come meanwhile
    QTRY_COMPARE_WITH_TIMEOUT(_player->mediaStatus(), QMediaPlayer::EndOfMedia, kTimeout);
    QCoreApplication::instance()->removeEventFilter(&calls);
    QVERIFY(held.elapsed() >= 1500);
    QVERIFY2(calls.count < 20, qPrintable(QStringLiteral("%1 calls").arg(calls.count)));
}

QTEST_MAIN(TestBackendResources)
#include "tst_backend_resources.moc"
