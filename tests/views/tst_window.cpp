// The show window's logic on the offscreen platform: ghost-entry jumps, scene selection, the
// window title, the end of a scene and the error state with its log.
#include "playback/showcontroller.h"
#include "settings/root.h"
#include "testsupport.h"
#include "views/spiderplayer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMediaPlayer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <memory>

namespace {

// A settings file in `folder` with the given members (JSON text without the braces).
QString write_settings(const QString &folder, const QString &members)
{
    const QString path = QDir(folder).filePath(QStringLiteral("settings.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return QString();
    file.write(("{" + members + "}").toUtf8());
    return path;
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A playlist of scenes "Scene A", "Scene B", ... with the given files.
QString playlist_members(const QStringList &files, const QString &extra = QString())
{
    QStringList scenes;
    for (int i = 0; i < files.size(); ++i)
        scenes.append(QStringLiteral("{\"title\": \"Scene %1\", \"file\": %2}")
                          .arg(QChar('A' + i), quoted(files.at(i))));
    return QStringLiteral("\"mode\": \"playlist\", \"playlist\": [%1]%2")
        .arg(scenes.join(QStringLiteral(", ")), extra);
}

QStringList log_lines(const QString &root)
{
    QFile log(QDir(root).filePath(QStringLiteral("runtime.log")));
    if (!log.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

const QString kErrorMessage =
    QString::fromUtf8("Kunne ikke åpne Halloween-videoen.\n\nTrykk Esc for å avslutte.");

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void jumps_between_ghost_entries_data();
    void jumps_between_ghost_entries();
    void select_scene_wraps_around_data();
    void select_scene_wraps_around();
    void title_names_scene_and_rate_data();
    void title_names_scene_and_rate();
    void ghost_entries_round_half_to_even();
    void single_scene_restarts_at_end();
    void several_scenes_advance_once_data();
    void several_scenes_advance_once();
    void scene_file_checks_data();
    void scene_file_checks();
    void error_while_selecting_leaves_player_stopped();
    void error_text_falls_back_to_fixed_text();
    void close_ends_in_closed_data();
    void close_ends_in_closed();
    void jump_near_the_end_keeps_playing_data();
    void jump_near_the_end_keeps_playing();
    void closed_window_stays_closed_on_display_change();

private:
    SpiderPlayer *open(const QString &members);
    void wait_loaded(SpiderPlayer *window);

    QTemporaryDir _clips;
    QString _clip;
    QString _short_clip; // 3 s at 25 fps
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<SpiderPlayer> _window;
};

void TestWindow::initTestCase()
{
    QVERIFY(_clips.isValid());
    _clip = _clips.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(testsupport::make_clip(_clip, 60, QSize(320, 240), 5));
    _short_clip = _clips.filePath(QStringLiteral("short.mp4"));
    QVERIFY(testsupport::make_clip(_short_clip, 3, QSize(320, 240), 25));
}

void TestWindow::init()
{
    _root = std::make_unique<QTemporaryDir>();
    QVERIFY(_root->isValid());
    ROOT = _root->path();
}

void TestWindow::cleanup()
{
    _window.reset();
    _root.reset();
}

SpiderPlayer *TestWindow::open(const QString &members)
{
    _window = std::make_unique<SpiderPlayer>(write_settings(_root->path(), members));
    return _window.get();
}

void TestWindow::wait_loaded(SpiderPlayer *window)
{
    QTRY_VERIFY_WITH_TIMEOUT(window->player->isSeekable(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(window->player->mediaStatus() == QMediaPlayer::LoadedMedia ||
                                 window->player->mediaStatus() == QMediaPlayer::BufferedMedia,
                             20000);
}

void TestWindow::jumps_between_ghost_entries_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<qint64>("target"); // -1: the position stays and nothing plays

    QTest::newRow("from 0 s next") << qint64(0) << "next" << qint64(10000);
    QTest::newRow("from 10.05 s next") << qint64(10050) << "next" << qint64(30000);
    QTest::newRow("from 10.05 s previous") << qint64(10050) << "previous" << qint64(50000);
    QTest::newRow("from 10.15 s previous") << qint64(10150) << "previous" << qint64(10000);
    QTest::newRow("from 55 s next") << qint64(55000) << "next" << qint64(10000);
    QTest::newRow("from 9.9 s next: 10 s is not ahead") << qint64(9900) << "next" << qint64(30000);
    QTest::newRow("from 9.85 s next") << qint64(9850) << "next" << qint64(10000);
    QTest::newRow("from 10.1 s previous: 10 s is not behind")
        << qint64(10100) << "previous" << qint64(50000);
    QTest::newRow("from 31 s previous") << qint64(31000) << "previous" << qint64(30000);
    QTest::newRow("key 1 from 40 s") << qint64(40000) << "key 1" << qint64(0);
    QTest::newRow("key 2 from 40 s") << qint64(40000) << "key 2" << qint64(10000);
    QTest::newRow("key 3 does nothing") << qint64(20000) << "key 3" << qint64(-1);
}

void TestWindow::jumps_between_ghost_entries()
{
    QFETCH(qint64, start);
    QFETCH(QString, operation);
    QFETCH(qint64, target);

    SpiderPlayer *window =
        open(QStringLiteral("\"mode\": \"precomposed\", \"video_file\": %1").arg(quoted(_clip)));
    QCOMPARE(window->controller()->options().ghost_entries_ms, (QList<qint64>{10000, 30000, 50000}));
    wait_loaded(window);
    window->player->setPosition(start);
    QTRY_COMPARE(window->player->position(), start);
    QVERIFY(window->player->playbackState() != QMediaPlayer::PlayingState);

    if (operation == QLatin1String("next"))
        window->next_scene();
    else if (operation == QLatin1String("previous"))
        window->previous_scene();
    else
        window->select_number(operation.right(1).toInt() - 1);

    if (target < 0) {
        QCOMPARE(window->player->position(), start);
        QTest::qWait(200);
        QVERIFY(window->player->playbackState() != QMediaPlayer::PlayingState);
        QCOMPARE(window->player->position(), start);
        return;
    }
    // The player reports a new position as soon as it is set.
    QCOMPARE(window->player->position(), target);
    QCOMPARE(window->player->playbackState(), QMediaPlayer::PlayingState);
    QCOMPARE(window->scene_index, 0);
    QTRY_COMPARE(window->phase, QStringLiteral("PLAYING"));
}

void TestWindow::select_scene_wraps_around_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("selected");

    QTest::newRow("-1") << -1 << 2;
    QTest::newRow("3") << 3 << 0;
    QTest::newRow("-4") << -4 << 2;
    QTest::newRow("7") << 7 << 1;
}

void TestWindow::select_scene_wraps_around()
{
    QFETCH(int, index);
    QFETCH(int, selected);

    QStringList files;
    for (const char *name : {"a.mp4", "b.mp4", "c.mp4"}) {
        QVERIFY(QFile::link(_clip, _root->filePath(name)));
        files.append(name);
    }
    SpiderPlayer *window = open(playlist_members(files));
    QCOMPARE(window->scenes.size(), 3);
    QCOMPARE(window->player->loops(), 1);

    window->select_scene(index, false);
    QCOMPARE(window->scene_index, selected);
    // Symbolic links resolved: every scene plays the clip itself.
    QCOMPARE(window->media_path, QFileInfo(_clip).canonicalFilePath());
    QCOMPARE(window->windowTitle(),
             QString::fromUtf8("Halloween · Scene %1").arg(QChar('A' + selected)));
    QCOMPARE(window->phase, QStringLiteral("LOADING"));
    QVERIFY(window->error_text.isEmpty());
}

void TestWindow::title_names_scene_and_rate_data()
{
    QTest::addColumn<QString>("members");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("loops");

    const QString clip = QStringLiteral("\"video_file\": \"clip.mp4\"");
    QTest::newRow("precomposed, rate 1.0")
        << "\"mode\": \"precomposed\", \"show_title\": \"Vegg\", " + clip
        << QString::fromUtf8("Halloween · Vegg") << int(QMediaPlayer::Infinite);
    QTest::newRow("precomposed, rate 1.5")
        << "\"mode\": \"precomposed\", \"playback_rate\": 1.5, \"show_title\": \"Vegg\", " + clip
        << QString::fromUtf8("Halloween · Vegg · 1.5×") << int(QMediaPlayer::Infinite);
    QTest::newRow("rate 0.75")
        << "\"mode\": \"precomposed\", \"playback_rate\": 0.75, \"show_title\": \"Vegg\", " + clip
        << QString::fromUtf8("Halloween · Vegg · 0.75×") << int(QMediaPlayer::Infinite);
    QTest::newRow("rate 2")
        << "\"mode\": \"precomposed\", \"playback_rate\": 2, \"show_title\": \"Vegg\", " + clip
        << QString::fromUtf8("Halloween · Vegg · 2×") << int(QMediaPlayer::Infinite);
    QTest::newRow("empty playlist: the built-in scene")
        << "\"mode\": \"playlist\", " + clip << QString::fromUtf8("Halloween · Edderkopper")
        << int(QMediaPlayer::Infinite);
    QTest::newRow("one-scene playlist")
        << playlist_members({"clip.mp4"}) << QString::fromUtf8("Halloween · Scene A")
        << int(QMediaPlayer::Infinite);
    QTest::newRow("overlay mode plays the playlist")
        << playlist_members({"clip.mp4", "clip.mp4"})
               .replace(QStringLiteral("playlist\","), QStringLiteral("continuous_overlay\","))
        << QString::fromUtf8("Halloween · Scene A") << 1;
}

void TestWindow::title_names_scene_and_rate()
{
    QFETCH(QString, members);
    QFETCH(QString, title);
    QFETCH(int, loops);

    QVERIFY(QFile::copy(_clip, _root->filePath(QStringLiteral("clip.mp4"))));
    SpiderPlayer *window = open(members);
    QCOMPARE(window->windowTitle(), title);
    QCOMPARE(window->player->loops(), loops);
    QCOMPARE(window->player->playbackRate(), window->settings.playback_rate);
    QCOMPARE(window->media_path,
             QFileInfo(_root->filePath(QStringLiteral("clip.mp4"))).canonicalFilePath());
    QVERIFY(window->error_text.isEmpty());
    QCOMPARE(window->size(), QSize(960, 540));
    QCOMPARE(window->cursor().shape(), Qt::BlankCursor);
    QCOMPARE(window->video->cursor().shape(), Qt::BlankCursor);
    QCOMPARE(window->centralWidget(), window->video.data());
    QCOMPARE(window->player->audioOutput(), nullptr); // a silent show
    // Construction selects the first scene without playing it.
    QTest::qWait(100);
    QVERIFY(window->player->playbackState() != QMediaPlayer::PlayingState);
}

void TestWindow::ghost_entries_round_half_to_even()
{
    SpiderPlayer *window = open(QStringLiteral("\"mode\": \"precomposed\", \"video_file\": %1, "
                                               "\"ghost_entries_seconds\": [0.0005, 0.0015, "
                                               "0.0125, 2.5005, 10, 0.0135]")
                                    .arg(quoted(_clip)));
    QCOMPARE(window->controller()->options().ghost_entries_ms, (QList<qint64>{0, 2, 12, 14, 2500, 10000}));
}

void TestWindow::single_scene_restarts_at_end()
{
    SpiderPlayer *window =
        open(QStringLiteral("\"mode\": \"precomposed\", \"video_file\": %1").arg(quoted(_clip)));
    wait_loaded(window);
    window->player->setPosition(45000);
    QTRY_COMPARE(window->player->position(), qint64(45000));

    window->media_status(QMediaPlayer::BufferedMedia); // not the end: nothing happens
    QCOMPARE(window->player->position(), qint64(45000));
    // The restart waits for the events already queued (late end reports of the same pass).
    window->media_status(QMediaPlayer::EndOfMedia);
    QTRY_COMPARE(window->player->position(), qint64(0));
    QCOMPARE(window->player->playbackState(), QMediaPlayer::PlayingState);
    QCOMPARE(window->scene_index, 0);
    QTRY_COMPARE(window->phase, QStringLiteral("PLAYING"));
}

void TestWindow::several_scenes_advance_once_data()
{
    QTest::addColumn<QStringList>("steps"); // "end", "select N", "buffered", "finish stale"
    QTest::addColumn<int>("scene");

    QTest::newRow("one end of media") << QStringList{"end"} << 1;
    QTest::newRow("two ends before the timer") << QStringList{"end", "end"} << 1;
    QTest::newRow("a selection cancels the advance") << QStringList{"end", "select 2"} << 2;
    QTest::newRow("an end after a selection") << QStringList{"select 2", "end"} << 0;
    QTest::newRow("other statuses do not advance")
        << QStringList{"buffered", "loaded", "stalled"} << 0;
}

void TestWindow::several_scenes_advance_once()
{
    QFETCH(QStringList, steps);
    QFETCH(int, scene);

    SpiderPlayer *window = open(playlist_members({_clip, _clip, _clip}));
    QCOMPARE(window->scene_index, 0);
    int selected = 0;
    for (const QString &step : steps) {
        if (step == QLatin1String("end"))
            window->media_status(QMediaPlayer::EndOfMedia);
        else if (step == QLatin1String("buffered"))
            window->media_status(QMediaPlayer::BufferedMedia);
        else if (step == QLatin1String("loaded"))
            window->media_status(QMediaPlayer::LoadedMedia);
        else if (step == QLatin1String("stalled"))
            window->media_status(QMediaPlayer::StalledMedia);
        else
            window->select_scene(selected = step.mid(7).toInt());
    }
    // The advance is deferred to the event loop, never made inside the notification.
    QCOMPARE(window->scene_index, selected);
    QTest::qWait(200);
    QCOMPARE(window->scene_index, scene);
    QVERIFY(window->error_text.isEmpty());
    // A scheduled advance that was already made or cancelled stays without effect.
    for (int generation = 0; generation < 10; ++generation)
        window->finish_scene(generation);
    QCOMPARE(window->scene_index, scene);
}

void TestWindow::scene_file_checks_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("content"); // "none", "clip", "folder", "random", "truncated"
    QTest::addColumn<QString>("error");   // empty: accepted; "*": the player's own text

    const QString not_found = QStringLiteral("Fant ikke videofilen: Scene A");
    QTest::newRow("missing file") << "absent.mp4"
                                  << "none" << not_found;
    QTest::newRow("extension avi") << "clip.avi"
                                   << "clip" << not_found;
    QTest::newRow("no extension") << "clip"
                                  << "clip" << not_found;
    QTest::newRow("folder named .mp4") << "folder.mp4"
                                       << "folder" << not_found;
    QTest::newRow("upper-case MP4 accepted") << "CLIP.MP4"
                                             << "clip" << QString();
    QTest::newRow("extension mkv accepted") << "clip.mkv"
                                            << "clip" << QString();
    QTest::newRow("random bytes .mp4") << "noise.mp4"
                                       << "random"
                                       << "*";
    QTest::newRow("truncated MP4") << "cut.mp4"
                                   << "truncated"
                                   << "*";
}

void TestWindow::scene_file_checks()
{
    QFETCH(QString, file);
    QFETCH(QString, content);
    QFETCH(QString, error);

    const QString path = _root->filePath(file);
    QFile clip(_clip);
    QVERIFY(clip.open(QIODevice::ReadOnly));
    const QByteArray bytes = clip.readAll();
    QFile out(path);
    if (content == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (content != QLatin1String("none")) {
        QVERIFY(out.open(QIODevice::WriteOnly));
        if (content == QLatin1String("clip")) {
            out.write(bytes);
        } else if (content == QLatin1String("truncated")) {
            out.write(bytes.left(bytes.size() / 2));
        } else {
            QByteArray noise(100000, '\0');
            quint32 state = 12345;
            for (char &byte : noise) {
                state = state * 1103515245u + 12345u;
                byte = char(state >> 24);
            }
            out.write(noise);
        }
        out.close();
    }

    // Scene B is playable: once in the error state the window must not reach it.
    QVERIFY(QFile::copy(_clip, _root->filePath(QStringLiteral("good.mp4"))));
    SpiderPlayer *window = open(playlist_members({file, QStringLiteral("good.mp4")}));
    const QString expected_media =
        QDir(QFileInfo(_root->path()).canonicalFilePath()).filePath(file);
    QCOMPARE(window->media_path, expected_media);

    if (error.isEmpty()) {
        wait_loaded(window);
        QVERIFY(window->error_text.isEmpty());
        QCOMPARE(window->centralWidget(), window->video.data());
        QCOMPARE(window->windowTitle(), QString::fromUtf8("Halloween · Scene A"));
        QVERIFY(!QFile::exists(_root->filePath(QStringLiteral("runtime.log"))));
        return;
    }

    QTRY_COMPARE_WITH_TIMEOUT(window->phase, QStringLiteral("ERROR"), 20000);
    if (error == QLatin1String("*")) {
        QVERIFY(!window->error_text.isEmpty() && !window->error_text.startsWith("Fant ikke"));
    } else {
        QCOMPARE(window->error_text, error);
        // Refused before the source was set: the title stays the window's own.
        QCOMPARE(window->windowTitle(), QString::fromUtf8("Halloween · edderkopper og spøkelser"));
        QCOMPARE(window->player->source(), QUrl());
    }
    const QString first_error = window->error_text;
    auto *label = qobject_cast<QLabel *>(window->centralWidget());
    QVERIFY(label);
    QCOMPARE(label->text(), kErrorMessage);
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    QCOMPARE(label->styleSheet(), QStringLiteral("background:black; color:white; font-size:22px;"));
    QTRY_VERIFY(window->video.isNull()); // the surface has left the window

    // Selections, jumps and the start are refused from now on.
    window->select_scene(1);
    window->next_scene();
    window->previous_scene();
    window->select_number(1);
    window->media_status(QMediaPlayer::EndOfMedia);
    window->show_player();
    QTest::qWait(300);
    QCOMPARE(window->scene_index, 0);
    QCOMPARE(window->media_path, expected_media);
    QCOMPARE(window->phase, QStringLiteral("ERROR"));
    QCOMPARE(window->error_text, first_error);
    QVERIFY(window->isFullScreen());
    QCOMPARE(window->centralWidget(), label);
    QVERIFY(window->player->playbackState() != QMediaPlayer::PlayingState);

    const QRegularExpression line(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)(\\.\\d{6})? (.*)$"));
    QStringList lines = log_lines(_root->path());
    QCOMPARE(lines.size(), 1);
    QRegularExpressionMatch match = line.match(lines.first());
    QVERIFY2(match.hasMatch(), qPrintable(lines.first()));
    QCOMPARE(match.captured(3), first_error);
    // Local time, not UTC.
    const QDateTime stamp = QDateTime::fromString(match.captured(1), Qt::ISODate);
    QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 600);

    // A further error repeats everything: new text, a fresh label, another line.
    window->media_error(QMediaPlayer::FormatError, QStringLiteral("Andre feil"));
    QCOMPARE(window->error_text, QStringLiteral("Andre feil"));
    auto *second = qobject_cast<QLabel *>(window->centralWidget());
    QVERIFY(second && second != label);
    QCOMPARE(second->text(), kErrorMessage);
    lines = log_lines(_root->path());
    QCOMPARE(lines.size(), 2);
    match = line.match(lines.at(1));
    QVERIFY2(match.hasMatch(), qPrintable(lines.at(1)));
    QCOMPARE(match.captured(3), QStringLiteral("Andre feil"));
}

void TestWindow::error_while_selecting_leaves_player_stopped()
{
    // The player reports an unreadable file while the selection is still under way.
    QFile noise(_root->filePath(QStringLiteral("noise.mp4")));
    QVERIFY(noise.open(QIODevice::WriteOnly));
    noise.write(QByteArray(50000, '\x5a'));
    noise.close();
    SpiderPlayer *window = open(playlist_members({_clip, QStringLiteral("noise.mp4")}));
    wait_loaded(window);

    window->select_scene(1);
    QTRY_COMPARE_WITH_TIMEOUT(window->phase, QStringLiteral("ERROR"), 20000);
    QTest::qWait(300);
    QCOMPARE(window->scene_index, 1);
    QCOMPARE(window->phase, QStringLiteral("ERROR"));
    QCOMPARE(log_lines(_root->path()).size(), 1);
    QCOMPARE(window->player->playbackState(), QMediaPlayer::StoppedState);
}

void TestWindow::error_text_falls_back_to_fixed_text()
{
    SpiderPlayer *window =
        open(QStringLiteral("\"mode\": \"precomposed\", \"video_file\": %1").arg(quoted(_clip)));
    wait_loaded(window);
    window->player->play();
    QTRY_COMPARE(window->phase, QStringLiteral("PLAYING"));
    QVERIFY(window->player->errorString().isEmpty());

    window->media_error(QMediaPlayer::NoError, QString());
    QCOMPARE(window->error_text, QStringLiteral("Kunne ikke spille videoen."));
    QCOMPARE(window->phase, QStringLiteral("ERROR"));
    QCOMPARE(window->player->playbackState(), QMediaPlayer::StoppedState);
    QCOMPARE(log_lines(_root->path()).size(), 1);
    QCOMPARE(window->player->videoSink(), nullptr);
}

void TestWindow::close_ends_in_closed_data()
{
    QTest::addColumn<bool>("error_first");
    QTest::newRow("while playing") << false;
    QTest::newRow("from the error state") << true;
}

void TestWindow::close_ends_in_closed()
{
    QFETCH(bool, error_first);

    SpiderPlayer *window =
        open(QStringLiteral("\"mode\": \"precomposed\", \"video_file\": %1").arg(quoted(_clip)));
    wait_loaded(window);
    window->show();
    window->player->play();
    QTRY_COMPARE(window->phase, QStringLiteral("PLAYING"));
    if (error_first) window->media_error(QMediaPlayer::FormatError, QStringLiteral("feil"));
    const int lines = log_lines(_root->path()).size();

    QVERIFY(window->close());
    QVERIFY(window->closing);
    QCOMPARE(window->phase, QStringLiteral("CLOSED"));
    QCOMPARE(window->player->playbackState(), QMediaPlayer::StoppedState);
    // Nothing brings a closed window back.
    window->select_scene(0);
    window->media_status(QMediaPlayer::EndOfMedia);
    window->playback_state(QMediaPlayer::PlayingState);
    window->media_error(QMediaPlayer::FormatError, QStringLiteral("etter lukking"));
    QTest::qWait(200);
    QCOMPARE(window->phase, QStringLiteral("CLOSED"));
    QCOMPARE(window->error_text, error_first ? QStringLiteral("feil") : QString());
    QCOMPARE(window->player->playbackState(), QMediaPlayer::StoppedState);
    QCOMPARE(log_lines(_root->path()).size(), lines);
    if (!error_first) {
        QCOMPARE(window->player->videoSink(), nullptr);
    }
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"

void TestWindow::jump_near_the_end_keeps_playing_data()
{
    QTest::addColumn<QString>("key");
    for (const char *key : {"R", "1", "2", "N", "P"})
        QTest::newRow(key) << QString::fromLatin1(key);
}

// By the last few hundred milliseconds of a video the decoder has read the whole file; a jump
// then must still bring frames from the new position (an operator may press a key at any time).
void TestWindow::jump_near_the_end_keeps_playing()
{
    QFETCH(QString, key);
    SpiderPlayer *window = open(QStringLiteral("\"mode\": \"precomposed\", \"video_file\": %1, "
                                               "\"ghost_entries_seconds\": [1, 2]")
                                    .arg(quoted(_short_clip)));
    bool jumped = false;
    int frames_after_jump = 0;
    qint64 last_start = -1;
    connect(window->video->videoSink(), &QVideoSink::videoFrameChanged, window,
            [&](const QVideoFrame &frame) {
                if (!frame.isValid()) return;
                last_start = frame.startTime();
                if (jumped) {
                    ++frames_after_jump;
                } else if (frame.startTime() >= 2700000) { // the last 300 ms
                    jumped = true;
                    QTest::keyClick(window, key.at(0).toLatin1());
                }
            });
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window));
    window->player->play();
    QTRY_VERIFY_WITH_TIMEOUT(jumped, 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(frames_after_jump >= 20,
                              qPrintable(QString::number(frames_after_jump)), 20000);
    QCOMPARE(window->phase, QStringLiteral("PLAYING"));
    QVERIFY(last_start >= 0);
}

void TestWindow::closed_window_stays_closed_on_display_change()
{
    SpiderPlayer *window = open(
        QStringLiteral("\"mode\": \"precomposed\", \"video_file\": %1").arg(quoted(_short_clip)));
    window->showFullScreen();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->close();
    QCOMPARE(window->phase, QStringLiteral("CLOSED"));
    window->screen_inventory_changed();
    QVERIFY(!window->isVisible());
}
