#include "spiderplayer.h"

#include "display.h"
#include "displayawake.h"
#include "mediabackend.h"
#include "root.h"
#include "runtimelog.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <cmath>
#include <functional>
#include <utility>

namespace {

const QString kTitlePrefix = QString::fromUtf8("Halloween · ");

// The extension of a file name without its dot, empty when there is none (".mp4" has none).
QString extension_of(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

bool playable_file(const QString &path)
{
    static const QStringList extensions{QStringLiteral("mkv"), QStringLiteral("mov"),
                                        QStringLiteral("mp4"), QStringLiteral("webm")};
    return QFileInfo(path).isFile() && extensions.contains(extension_of(path).toLower());
}

// " · 1.5×" for any rate but 1; the number as C's %g prints it.
QString rate_suffix(double rate)
{
    if (rate == 1.0) return QString();
    return QString::fromUtf8(" · ") + QString::asprintf("%g", rate) + QChar(0x00D7);
}

} // namespace

SpiderPlayer::SpiderPlayer(const QString &path, QWidget *parent)
    : QMainWindow(parent),
      settings_path(path.isEmpty() ? root_path(QStringLiteral("settings.json")) : path),
      settings(settings_from(settings_path)), phase(QStringLiteral("LOADING"))
{
    setWindowTitle(QString::fromUtf8("Halloween · edderkopper og spøkelser"));
    setStyleSheet(QStringLiteral("background: black; color: white;"));

    // Without a multimedia backend Qt 6.4 ends the program at the first media object: then
    // the window makes none and shows its error message instead.
    const bool backend = media_backend_available();
    if (backend) {
        video = new RasterVideo(this);
        video->setAspectRatioMode(Qt::KeepAspectRatio);
        video->setCursor(Qt::BlankCursor);
        setCentralWidget(video);
    }
    setCursor(Qt::BlankCursor);
    resize(960, 540);

    if (precomposed())
        scenes = {SceneRecord{QString(), settings.show_title, settings.video_file}};
    else
        scenes = settings.playlist;
    if (scenes.isEmpty())
        scenes = {SceneRecord{QString(), QStringLiteral("Edderkopper"), settings.video_file}};

    // A playlist gets a second player, on which the next scene is opened ahead.
    const int decks = backend ? (scenes.size() > 1 ? 2 : 1) : 0;
    for (int i = 0; i < decks; ++i)
        make_deck(i, decks > 1);
    player = backend ? _decks[0].player : nullptr;
    playback = backend ? _decks[0].playback : new ShowPlayback(nullptr, this);
    if (video)
        connect(video->videoSink(), &QVideoSink::videoFrameChanged, this,
                &SpiderPlayer::frame_arrived);

    register_controls();
    if (!backend) {
        media_error(QMediaPlayer::NoError, no_media_backend_text());
        return;
    }
    select_scene(0, false);
}

void SpiderPlayer::make_deck(int index, bool relay)
{
    Deck &deck = _decks[index];
    deck.player = new_media_player(this); // no audio output: the show is silent
    deck.playback = new ShowPlayback(deck.player, this);
    if (relay) {
        // Each player of a playlist has a sink of its own; only the one on screen passes its
        // frames on to the surface.
        deck.sink = new_video_sink(this);
        connect(deck.sink, &QVideoSink::videoFrameChanged, this,
                [this, index](const QVideoFrame &frame) {
                    if (index == _active && video) video->videoSink()->setVideoFrame(frame);
                });
    } else {
        deck.sink = video->videoSink();
    }
    deck.player->setVideoSink(deck.sink);
    deck.player->setLoops(scenes.size() == 1 ? int(QMediaPlayer::Infinite) : 1);
    // The window hears the player on screen; the one opened ahead only reports its trouble,
    // which counts when its scene comes.
    connect(deck.player, &QMediaPlayer::errorOccurred, this,
            [this, index](QMediaPlayer::Error code, const QString &text) {
                if (index == _active)
                    media_error(code, text);
                else
                    _decks[index].failed = true;
            });
    connect(deck.player, &QMediaPlayer::mediaStatusChanged, this,
            [this, index](QMediaPlayer::MediaStatus status) {
                if (index == _active) media_status(status);
            });
    connect(deck.player, &QMediaPlayer::playbackStateChanged, this,
            [this, index](QMediaPlayer::PlaybackState state) {
                if (index == _active) playback_state(state);
            });
    connect(deck.playback, &ShowPlayback::log_line, this, [this, index](const QString &text) {
        if (index == _active) log(text);
    });
    connect(deck.playback, &ShowPlayback::failed, this, [this, index](const QString &text) {
        if (index == _active) media_error(QMediaPlayer::NoError, text);
    });
}

bool SpiderPlayer::take_prepared(int index, const QString &path)
{
    Deck &next = _decks[1 - _active];
    if (!next.player || next.scene != index || next.path != path || next.failed) return false;
    // The scene on screen makes way: its player stops decoding, ready to open another scene.
    Deck &current = _decks[_active];
    current.playback->halt();
    current.player->stop();
    current.scene = -1;
    _active = 1 - _active;
    next.scene = -1;
    player = next.player;
    playback = next.playback;
    return true;
}

void SpiderPlayer::prepare_next()
{
    Deck &next = _decks[1 - _active];
    if (!next.player || closing || in_error()) return;
    const int index = (scene_index + 1) % int(scenes.size());
    const SceneRecord &scene = scenes.at(index);
    next.scene = index;
    next.path = root_path(scene.file);
    next.failed = false;
    // Opened now, decoded when its turn comes: a file that can't be played fails then, with
    // the error of a normal selection.
    next.playback->set_rate(settings.playback_rate);
    if (!playable_file(next.path) ||
        !next.playback->load(next.path, scene.title, false).isEmpty())
        next.failed = true;
}

bool SpiderPlayer::precomposed() const
{
    return settings.mode == QLatin1String("precomposed");
}

void SpiderPlayer::register_controls()
{
    const std::pair<const char *, std::function<void()>> controls[] = {
        {"Esc", [this] { close(); }},
        {"Space", [this] { pause_resume(); }},
        {"F11", [this] { toggle_fullscreen(); }},
        {"F6", [this] { next_display(); }},
        {"R", [this] { restart(); }},
        {"N", [this] { next_scene(); }},
        {"P", [this] { previous_scene(); }},
        {"1", [this] { select_number(0); }},
        {"2", [this] { select_number(1); }},
        {"3", [this] { select_number(2); }},
    };
    for (const auto &[keys, operation] : controls) {
        auto *shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
        shortcut->setContext(Qt::ApplicationShortcut);
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, operation);
        shortcuts.append(shortcut);
    }
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &SpiderPlayer::screen_inventory_changed);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this,
            &SpiderPlayer::screen_inventory_changed);
}

void SpiderPlayer::select_scene(int index, bool autoplay)
{
    if (closing || in_error()) return;
    _advance_pending = false;
    ++_scene_generation;
    const int count = int(scenes.size());
    scene_index = ((index % count) + count) % count;
    const SceneRecord &scene = scenes.at(scene_index);
    media_path = root_path(scene.file);
    phase = QStringLiteral("LOADING");
    if (!playable_file(media_path)) {
        media_error(QMediaPlayer::NoError, QStringLiteral("Fant ikke videofilen: ") + scene.title);
        return;
    }
    if (!take_prepared(scene_index, media_path)) {
        playback->set_rate(settings.playback_rate);
        const QString problem = playback->load(media_path, scene.title, scenes.size() == 1);
        if (!problem.isEmpty()) {
            media_error(QMediaPlayer::NoError, problem);
            return;
        }
        if (in_error()) // a file the backend can't open is reported while the source is set
            return;
    }
    video->set_stream_format(playback->media().pixel_format, playback->media().full_range);
    setWindowTitle(kTitlePrefix + scene.title + rate_suffix(settings.playback_rate));
    if (autoplay) playback->play();
    // The next scene is opened once this one is under way.
    _frames_in_scene = 0;
}

QList<qint64> SpiderPlayer::ghost_entries_ms() const
{
    QList<qint64> entries;
    for (double seconds : settings.ghost_entries_seconds)
        entries.append(std::llrint(seconds * 1000.0)); // ties to even
    return entries;
}

void SpiderPlayer::next_scene()
{
    if (!precomposed()) {
        select_scene(scene_index + 1);
        return;
    }
    if (in_error()) return;
    const QList<qint64> entries = ghost_entries_ms();
    const qint64 position = player->position();
    qint64 target = entries.first();
    for (qint64 entry : entries) {
        if (entry > position + 100) {
            target = entry;
            break;
        }
    }
    seek_and_play(target);
}

void SpiderPlayer::previous_scene()
{
    if (!precomposed()) {
        select_scene(scene_index - 1);
        return;
    }
    if (in_error()) return;
    const QList<qint64> entries = ghost_entries_ms();
    const qint64 position = player->position();
    qint64 target = entries.last();
    for (qint64 entry : entries) {
        if (entry < position - 100) target = entry; // ascending: the last one below wins
    }
    seek_and_play(target);
}

void SpiderPlayer::select_number(int index)
{
    if (!precomposed()) {
        if (index >= 0 && index < scenes.size()) select_scene(index);
        return;
    }
    if (in_error() || index < 0 || index > 1) return;
    seek_and_play(index == 0 ? 0 : ghost_entries_ms().first());
}

int SpiderPlayer::display_index() const
{
    return display_index_for(settings.screen_index);
}

void SpiderPlayer::place_on_display()
{
    place_window_on_display(this, display_index());
}

void SpiderPlayer::show_player()
{
    if (wait_for_display(this, [this] { show_player(); })) return;
    if (!_awake) _awake = new DisplayAwake(this); // a wall is never left to blank
    place_on_display();
    showFullScreen();
    activateWindow();
    if (!in_error()) playback->play();
}

void SpiderPlayer::preview()
{
    if (wait_for_display(this, [this] { preview(); })) return;
    if (!_awake) _awake = new DisplayAwake(this); // a wall is never left to blank
    resize(960, 540);
    show();
    if (!in_error()) playback->play();
}

void SpiderPlayer::pause_resume()
{
    if (in_error() || !player) return;
    if (player->playbackState() == QMediaPlayer::PlayingState)
        playback->pause();
    else
        playback->play();
}

void SpiderPlayer::restart()
{
    if (in_error()) return;
    seek_and_play(0);
}

void SpiderPlayer::toggle_fullscreen()
{
    if (isFullScreen()) {
        showNormal();
        return;
    }
    place_on_display();
    showFullScreen();
}

void SpiderPlayer::next_display()
{
    const int count = int(QGuiApplication::screens().size());
    if (count == 0) return;
    settings.screen_index = (display_index() + 1) % count;
    showNormal();
    place_on_display();
    showFullScreen();
    save_settings();
}

void SpiderPlayer::screen_inventory_changed(QScreen *screen)
{
    Q_UNUSED(screen);
    if (closing) // a closed show stays closed
        return;
    const bool was_full_screen = isFullScreen();
    if (was_full_screen) showNormal();
    place_on_display();
    if (was_full_screen) showFullScreen();
}

void SpiderPlayer::save_settings()
{
    save_settings_file(settings_path, settings); // a failed save changes nothing on screen
}

void SpiderPlayer::playback_state(QMediaPlayer::PlaybackState state)
{
    if (closing || in_error()) return;
    if (state == QMediaPlayer::PlayingState)
        phase = QStringLiteral("PLAYING");
    else if (state == QMediaPlayer::PausedState)
        phase = QStringLiteral("PAUSED");
}

void SpiderPlayer::media_status(QMediaPlayer::MediaStatus status)
{
    if (status != QMediaPlayer::EndOfMedia || closing || in_error()) return;
    playback->end_of_media(); // a one-scene show starts over there
    if (scenes.size() == 1) return;
    if (_advance_pending) return;
    _advance_pending = true;
    const int generation = _scene_generation;
    QTimer::singleShot(0, this, [this, generation] { finish_scene(generation); });
}

void SpiderPlayer::seek_and_play(qint64 position)
{
    playback->seek(position);
}

void SpiderPlayer::frame_arrived(const QVideoFrame &frame)
{
    if (closing || in_error()) return;
    playback->frame_arrived(frame);
    if (frame.isValid() && ++_frames_in_scene == kPrepareAfterFrames) prepare_next();
}

void SpiderPlayer::finish_scene(int generation)
{
    if (_advance_pending && generation == _scene_generation) next_scene();
}

void SpiderPlayer::media_error(QMediaPlayer::Error code, const QString &text)
{
    Q_UNUSED(code);
    if (closing) return;
    if (!text.isEmpty())
        error_text = text;
    else if (player && !player->errorString().isEmpty())
        error_text = player->errorString();
    else
        error_text = QStringLiteral("Kunne ikke spille videoen.");
    phase = QStringLiteral("ERROR");
    for (Deck &deck : _decks) {
        if (!deck.player) continue;
        deck.playback->halt();
        deck.player->stop();
        deck.player->setVideoSink(nullptr); // detach the surface
    }
    playback->halt();

    if (video) _retired_paint_count = video->paint_count;
    auto *message = new QLabel(
        QString::fromUtf8("Kunne ikke åpne Halloween-videoen.\n\nTrykk Esc for å avslutte."), this);
    message->setAlignment(Qt::AlignCenter);
    message->setStyleSheet(QStringLiteral("background:black; color:white; font-size:22px;"));
    setCentralWidget(message); // the previous central widget is hidden and deleted later

    log(error_text);
}

void SpiderPlayer::log(const QString &text)
{
    append_runtime_log(text);
    emit logged(text);
}

int SpiderPlayer::surface_paint_count() const
{
    return video ? video->paint_count : _retired_paint_count;
}

void SpiderPlayer::closeEvent(QCloseEvent *event)
{
    closing = true;
    delete _awake;
    _awake = nullptr;
    playback->halt();
    for (Deck &deck : _decks) {
        if (!deck.player) continue;
        deck.playback->halt();
        deck.player->stop();
        deck.player->setVideoSink(nullptr); // detach the surface
    }
    phase = QStringLiteral("CLOSED");
    event->accept();
}
