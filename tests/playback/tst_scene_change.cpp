// Scene changes of a playlist: from the last frame of one scene straight to the first frame of
// the next, with nothing in between (no empty or black picture, no frame of a scene that is
// over), in both directions of the operator's keys too; `player` names the player on screen.
#include "settings/root.h"
#include "testsupport.h"
#include "views/spiderplayer.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

namespace {

// The scene of a picture, by its colour: 'r', 'g', 'b', or '?' (black, empty, anything else).
char scene_of(const QImage &image)
{
    if (image.isNull()) return '?';
    const QRgb pixel = image.pixel(image.width() / 2, image.height() / 2);
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    if (r > 200 && g < 80 && b < 80) return 'r';
    if (g > 200 && r < 80 && b < 80) return 'g';
    if (b > 200 && r < 80 && g < 80) return 'b';
    return '?';
}

// Every picture the surface paints, by scene.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(const RasterVideo *video) : _video(video) {}
    QString painted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) painted += QLatin1Char(scene_of(_video->image()));
        return QObject::eventFilter(watched, event);
    }

private:
    const RasterVideo *_video;
};

} // namespace

class TestSceneChange : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scenes_follow_each_other_with_nothing_between();
    void keys_change_scenes_with_nothing_between();

private:
    std::unique_ptr<SpiderPlayer> open_playlist();

    QTemporaryDir _root;
};

void TestSceneChange::initTestCase()
{
    QVERIFY(_root.isValid());
    ROOT = _root.path();
    for (const char *colour : {"red", "lime", "blue"}) {
        QVERIFY(testsupport::run_ffmpeg(
            _root.filePath(QStringLiteral("%1.mp4").arg(QLatin1String(colour))),
            {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("color=c=%1:s=320x240:r=25:d=0.4").arg(QLatin1String(colour)),
             QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
             QStringLiteral("yuv420p")}));
    }
    QFile settings(_root.filePath(QStringLiteral("settings.json")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"mode": "playlist", "playlist": [{"title": "R", "file": "red.mp4"},
        {"title": "G", "file": "lime.mp4"}, {"title": "B", "file": "blue.mp4"}]})");
}

std::unique_ptr<SpiderPlayer> TestSceneChange::open_playlist()
{
    return std::make_unique<SpiderPlayer>(_root.filePath(QStringLiteral("settings.json")));
}

void TestSceneChange::scenes_follow_each_other_with_nothing_between()
{
    auto window = open_playlist();
    PaintWatch paints(window->video);
    window->video->installEventFilter(&paints);
    // Each frame that reaches the surface: its scene and its start time.
    QString scenes;
    QList<qint64> starts;
    QStringList on_screen; // the file of `player` whenever a new scene's frames begin
    // The next scene is opened ahead: when a scene's first frame comes, its player had its file
    // before the scene that ends had shown its last frame.
    int frames_seen = 0;
    int last_frame_of_scene = -1;
    QMap<QMediaPlayer *, int> opened_at; // the frame count when each player got its source
    for (QMediaPlayer *player : window->findChildren<QMediaPlayer *>())
        connect(player, &QMediaPlayer::sourceChanged, window.get(),
                [&, player] { opened_at[player] = frames_seen; });
    QStringList opened_late;
    connect(window->video->videoSink(), &QVideoSink::videoFrameChanged, window.get(),
            [&](const QVideoFrame &frame) {
                if (!frame.isValid()) return;
                const char scene = scene_of(window->video->image());
                if (scenes.isEmpty() || scenes.back() != QLatin1Char(scene)) {
                    const QString file =
                        QFileInfo(window->player->source().toLocalFile()).fileName();
                    on_screen += file;
                    if (last_frame_of_scene >= 0 &&
                        opened_at.value(window->player, frames_seen) > last_frame_of_scene - 1)
                        opened_late += file;
                }
                last_frame_of_scene = frames_seen;
                ++frames_seen;
                scenes += QLatin1Char(scene);
                starts.append(frame.startTime());
            });
    window->show_player();
    QTRY_VERIFY_WITH_TIMEOUT(scenes.size() >= 60, 30000); // two rounds of the playlist

    // Ten frames of each scene, in order, each from its first to its last: nothing between.
    const QString round = QStringLiteral("rrrrrrrrrrggggggggggbbbbbbbbbb");
    QCOMPARE(scenes.left(60), round + round);
    for (int i = 0; i < 60; ++i)
        QCOMPARE(starts[i], qint64(i % 10) * 40000);
    QCOMPARE(on_screen.mid(0, 6),
             (QStringList{"red.mp4", "lime.mp4", "blue.mp4", "red.mp4", "lime.mp4", "blue.mp4"}));
    QVERIFY2(opened_late.isEmpty(), qPrintable(opened_late.join(QLatin1Char(' '))));
    // From the first picture on, every paint showed a picture of a scene: never black, never
    // empty (before it, the new window is black), and each scene was painted in turn. (A frame
    // that looks as the one before paints nothing: within a scene of one colour only its first
    // frame is painted.)
    const QString painted = paints.painted.mid(paints.painted.indexOf(QLatin1Char('r')));
    QString turns;
    for (const QChar scene : painted)
        if (turns.isEmpty() || turns.back() != scene) turns += scene;
    QVERIFY2(turns.startsWith(QStringLiteral("rgbrgb")) && !painted.contains(QLatin1Char('?')),
             qPrintable(paints.painted));
    QVERIFY(!QFile::exists(_root.filePath(QStringLiteral("runtime.log"))));
}

void TestSceneChange::keys_change_scenes_with_nothing_between()
{
    auto window = open_playlist();
    QString scenes;
    connect(window->video->videoSink(), &QVideoSink::videoFrameChanged, window.get(),
            [&](const QVideoFrame &frame) {
                if (frame.isValid()) scenes += QLatin1Char(scene_of(window->video->image()));
            });
    window->show_player();
    // N, P and 3 in the middle of scenes: each new scene starts at once, and nothing of the
    // scene that was left comes after it.
    const QList<std::pair<std::function<void()>, char>> keys{
        {[&] { window->next_scene(); }, 'g'},
        {[&] { window->next_scene(); }, 'b'},
        {[&] { window->previous_scene(); }, 'g'},
        {[&] { window->select_number(2); }, 'b'},
        {[&] { window->select_number(0); }, 'r'}};
    for (const auto &[press, expected] : keys) {
        QTRY_VERIFY(scenes.size() >= 3);
        press();
        scenes.clear();
        QTRY_VERIFY_WITH_TIMEOUT(scenes.size() >= 3, 10000);
        QCOMPARE(scenes.left(3), QString(3, QLatin1Char(expected)));
    }
}

QTEST_MAIN(TestSceneChange)
#include "tst_scene_change.moc"
