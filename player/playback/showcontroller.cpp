#include "playback/showcontroller.h"

#include "media/deck.h"
#include "media/mediabackend.h"
#include "settings/root.h"
#include "settings/runtimelog.h"

#include <QFileInfo>
#include <QTimer>
#include <QVideoFrame>

#include <cmath>
#include <utility>

namespace {

// An existing regular file with one of the show's extensions (any case).
bool playable_file(const QString &path)
{
    static const QStringList extensions{QStringLiteral("mkv"), QStringLiteral("mov"),
                                        QStringLiteral("mp4"), QStringLiteral("webm")};
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return QFileInfo(path).isFile() && dot > 0 && extensions.contains(name.mid(dot + 1).toLower());
}

} // namespace

ShowOptions show_options(const SettingsRecord &settings)
{
    ShowOptions options;
    options.precomposed = settings.mode == QLatin1String("precomposed");
    options.ghost_entries_ms = SceneCursor::entries_ms(settings.ghost_entries_seconds);
    options.rate = settings.playback_rate;
    if (options.precomposed)
        options.scenes = {SceneRecord{QString(), settings.show_title, settings.video_file}};
    else
        options.scenes = settings.playlist;
    if (options.scenes.isEmpty())
        options.scenes = {
            SceneRecord{QString(), QStringLiteral("Edderkopper"), settings.video_file}};
    return options;
}

ShowController::ShowController(ShowOptions options, QObject *parent)
    : QObject(parent), _options(std::move(options)),
      _cursor(int(_options.scenes.size()), _options.precomposed, _options.ghost_entries_ms),
      _check(new QTimer(this))
{
    _clock.start();
    _check->setInterval(kStallCheckMs);
    connect(_check, &QTimer::timeout, this, &ShowController::check_stall);
    // Without a multimedia backend Qt 6.4 ends the program at the first media object: then no
    // deck is made, and the first selection reports it.
    _backend = media_backend_available();
    if (!_backend) return;
    const int decks = _options.endless ? 2 : 1;
    for (int i = 0; i < decks; ++i) {
        Deck *deck = new Deck(this);
        deck->set_rate(_options.rate);
        deck->player()->setLoops(
            _options.endless && _options.scenes.size() == 1 ? int(QMediaPlayer::Infinite) : 1);
        connect(deck, &Deck::frame_arrived, this,
                [this, deck](const QVideoFrame &frame) { on_frame(deck, frame); });
        connect(deck, &Deck::ended, this, [this, deck] { on_ended(deck); });
        connect(deck, &Deck::state_changed, this, [this, deck](QMediaPlayer::PlaybackState state) {
            if (deck == _current) playback_state(state);
        });
        connect(deck, &Deck::error, this,
                [this, deck](QMediaPlayer::Error code, const QString &text) {
                    on_error(deck, code, text);
                });
        _decks[i] = deck;
    }
    _current = _decks[0];
    _player = _current->player();
}

ShowController::~ShowController() = default;

const MediaInfo &ShowController::media() const
{
    static const MediaInfo none;
    return _current ? _current->media() : none;
}

qint64 ShowController::position_ms() const
{
    return _current ? _current->position_ms() : 0;
}

qint64 ShowController::length_ms() const
{
    return _current ? _current->length_us() / 1000 : 0;
}

QList<QMediaPlayer *> ShowController::players() const
{
    QList<QMediaPlayer *> players;
    for (Deck *deck : _decks) {
        if (deck) players.append(deck->player());
    }
    return players;
}

void ShowController::set_open_device(
    std::function<std::unique_ptr<QIODevice>(const QString &)> open)
{
    for (Deck *deck : _decks) {
        if (deck) deck->open_device = open;
    }
}

Deck *ShowController::other_deck() const
{
    if (!_decks[1]) return _decks[0];
    return _current == _decks[0] ? _decks[1] : _decks[0];
}

QString ShowController::label_of(int index) const
{
    return _options.scenes.at(index).title;
}

void ShowController::select_scene(int index, bool autoplay)
{
    if (_closing || in_error()) return;
    if (!_backend) {
        fail(no_media_backend_text());
        return;
    }
    _advance_pending = false;
    ++_scene_generation;
    _cursor.set_index(index);
    _scene_index = _cursor.index();
    _media_path = root_path(_options.scenes.at(_scene_index).file);
    set_phase(QStringLiteral("LOADING"));
    if (!playable_file(_media_path)) {
        fail(QStringLiteral("Fant ikke videofilen: ") + label_of(_scene_index));
        return;
    }
    // The scene waits on the other deck when it was opened ahead; otherwise it opens there, so
    // that nothing of the scene that was left can follow it on screen.
    Deck *next = other_deck();
    const bool waiting = next->scene == _scene_index && next->path() == _media_path &&
                         next->is_open() && !next->failed && next->cued();
    if (!waiting && !open_on(next, _scene_index, _media_path)) return;
    make_current(next, Source::New);
    emit scene_changed(_scene_index);
    // Opening a file reads its headers and decodes a few of its frames on this thread, which
    // would hold up the pictures of a pass under way: a one-scene show opens its other deck now,
    // before its first frame, and only holds it on that frame later.
    if (_options.scenes.size() == 1) open_other_deck();
    if (autoplay) play();
}

bool ShowController::open_on(Deck *deck, int index, const QString &path)
{
    deck->scene = index;
    deck->failed = false;
    // A file the backend can't open is reported while the source is set: that report is the
    // show's, as the deck goes on screen.
    _opening = deck;
    const QString problem = deck->open(path, label_of(index));
    _opening = nullptr;
    if (!problem.isEmpty()) {
        deck->failed = true;
        fail(problem);
        return false;
    }
    return !in_error();
}

void ShowController::make_current(Deck *deck, Source source)
{
    Deck *previous = _current;
    _current = deck;
    _player = deck->player();
    _frames_in_pass = 0;
    _awaiting_first_frame = true;
    ++_pass_serial;
    if (source == Source::New) {
        _policy.reset(deck->length_us());
        _last_frame_end_us = 0;
        _cut_short_logged = false;
    } else {
        _policy.started();
    }
    emit source_changed();
    // A deck held on its first frame shows it at once: the seam waits for nothing. The cover
    // then stays for its own time before the deck plays, because the backend hands the next
    // frame over the moment it plays.
    _cover_until_us = -1;
    _play_due_us = -1;
    const QVideoFrame cover = deck->cover();
    if (cover.isValid()) {
        on_frame(deck, cover);
        if (_swap_due_us >= 0) _seam.swap_took(now_us() - _swap_due_us);
        const double rate = _options.rate > 0 ? _options.rate : 1.0;
        _cover_us =
            std::llround(double(std::max<qint64>(cover.endTime() - cover.startTime(), 0)) / rate);
        _cover_until_us = now_us() + _cover_us;
    }
    // The deck that leaves the screen stops where it is (and never reports the end of a pass
    // that is over); it is made ready again once the new pass is under way. After the cover:
    // pausing the backend takes a moment.
    if (previous != deck && previous->player()->playbackState() == QMediaPlayer::PlayingState)
        previous->pause();
}

void ShowController::schedule_pass_end(qint64 delay_us)
{
    if (_advance_pending) return;
    _advance_pending = true;
    const int generation = _scene_generation;
    const int serial = _pass_serial;
    // Early by what a swap takes here, so that the frame on screen stays its own time.
    const qint64 delay_ms =
        std::max<qint64>(0, delay_us - _seam.swap_lead_us(delay_us) + 500) / 1000;
    const qint64 due_us = now_us() + delay_ms * 1000;
    QTimer::singleShot(int(delay_ms), Qt::PreciseTimer, this, [this, generation, serial, due_us] {
        if (serial != _pass_serial) return;
        _swap_due_us = due_us;
        finish_scene(generation);
        _swap_due_us = -1;
    });
}

void ShowController::finish_scene(int generation)
{
    if (!_advance_pending || generation != _scene_generation) return;
    _advance_pending = false;
    if (_closing || in_error()) return;
    advance();
}

void ShowController::advance()
{
    if (!_options.endless) { // a layer's pass is over: it holds until started again
        _wanted_playing = false;
        _watchdog.stop();
        _check->stop();
        if (_current) _current->pause();
        emit pass_ended();
        return;
    }
    if (_options.scenes.size() == 1)
        swap_for_next_pass();
    else
        select_scene(_scene_index + 1, !_held);
}

void ShowController::swap_for_next_pass()
{
    Deck *next = other_deck();
    if (next == _current || next->failed || next->path() != _current->path() || !next->cued()) {
        restart_in_place(); // the other deck is not ready: the old way, a seek to the start
        return;
    }
    make_current(next, Source::Same);
    if (!_held) play();
}

void ShowController::restart_in_place()
{
    _cover_until_us = -1;
    _play_due_us = -1;
    ++_pass_serial;
    _policy.started();
    _awaiting_first_frame = true;
    _current->seek(0);
    if (_held) return; // the operator holds the show: it waits at the start
    _wanted_playing = true;
    _current->play();
    start_watchdog(true);
}

// Opens the other deck on what follows the pass on screen, unless it is open there already;
// false when it can't be (then it counts as failed, and the show goes on the old way).
bool ShowController::open_other_deck()
{
    Deck *other = other_deck();
    if (other == _current || _closing || in_error()) return false;
    const int index = _options.scenes.size() == 1 ? _scene_index : _cursor.following();
    const QString path = root_path(_options.scenes.at(index).file);
    if (other->scene == index && other->path() == path && other->is_open() && !other->failed)
        return true;
    other->scene = index;
    // The file on screen again: what its deck read of the headers holds for this one.
    const MediaInfo *probed = path == _current->path() ? &_current->media() : nullptr;
    other->failed = !playable_file(path) || !other->open(path, label_of(index), probed).isEmpty();
    return !other->failed;
}

void ShowController::prepare_other_deck()
{
    if (open_other_deck()) other_deck()->cue();
}

void ShowController::on_frame(Deck *deck, const QVideoFrame &picture)
{
    if (deck != _current || _closing || _halted || in_error()) return;
    emit frame(picture);
    const qint64 start = picture.startTime();
    const qint64 end = picture.endTime();
    const double rate = _options.rate > 0 ? _options.rate : 1.0;
    const qint64 on_screen_us = end > start ? std::llround(double(end - start) / rate) : 0;
    _awaiting_first_frame = false;
    _watchdog.frame(now_ms(), (on_screen_us + 500) / 1000);
    _last_frame_end_us = end > start ? end : start;
    // The last frame stays for its own time; then the next pass or scene takes over.
    if (_policy.frame(start, end) == LoopPolicy::Action::EndPass) schedule_pass_end(on_screen_us);
    // The first frame since the deck under its cover was told to play: what a play takes.
    if (_play_due_us >= 0 && _cover_until_us < 0) {
        _seam.play_took(now_us() - _play_due_us);
        _play_due_us = -1;
    }
    if (++_frames_in_pass == kPrepareAfterFrames) prepare_other_deck();
}

void ShowController::on_ended(Deck *deck)
{
    if (_closing || in_error()) return;
    if (deck != _current) {
        // A late end of a pass that is over, from a deck now held off screen: the backend
        // paused it on its way, so it is held at its start again (once: a file that ends
        // before its first frame can't be held, and is opened anew at its next preparation).
        if (deck->cued()) deck->cue_again();
        return;
    }
    media_status(QMediaPlayer::EndOfMedia);
}

void ShowController::on_error(Deck *deck, QMediaPlayer::Error code, const QString &text)
{
    if (deck == _current || deck == _opening) {
        media_error(code, text);
        return;
    }
    deck->failed = true; // opened ahead: its scene is opened again, and reports, when it comes
}

void ShowController::playback_state(QMediaPlayer::PlaybackState state)
{
    if (_closing || in_error()) return;
    if (state == QMediaPlayer::PlayingState)
        set_phase(QStringLiteral("PLAYING"));
    else if (state == QMediaPlayer::PausedState)
        set_phase(QStringLiteral("PAUSED"));
}

void ShowController::media_status(QMediaPlayer::MediaStatus status)
{
    if (status != QMediaPlayer::EndOfMedia || _closing || in_error() || !_current) return;
    // The container promised more: the file was cut short or damaged, maybe while it played.
    const MediaInfo &info = _current->media();
    const qint64 tolerance = std::max<qint64>(1000000, 2 * info.frame_duration_us);
    if (!_cut_short_logged && info.duration_us > 0 && _last_frame_end_us > 0 &&
        _last_frame_end_us < info.duration_us - tolerance) {
        _cut_short_logged = true;
        log(cut_short_text(_current->label(), _last_frame_end_us / 1000, info.duration_us / 1000));
    }
    if (_policy.end_of_media() == LoopPolicy::Action::EndPass) schedule_pass_end(0);
}
