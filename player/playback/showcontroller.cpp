// ShowController: scene selection, the decks, and the seam from one pass to the next.
#include "playback/showcontroller.h"

#include "media/deck.h"
#include "media/mediabackend.h"
#include "playback/showclock.h"
#include "settings/root.h"

#include <QFileInfo>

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

QString ShowController::phase_text(Phase phase)
{
    switch (phase) {
    case Phase::Loading:
        return QStringLiteral("LOADING");
    case Phase::Playing:
        return QStringLiteral("PLAYING");
    case Phase::Paused:
        return QStringLiteral("PAUSED");
    case Phase::Error:
        return QStringLiteral("ERROR");
    case Phase::Closed:
        return QStringLiteral("CLOSED");
    }
    return QString();
}

bool ShowController::Slot::holds(int index, const QString &file) const
{
    return scene == index && deck->path() == file && deck->is_open() && !failed && !shut &&
           stamp == file_stamp(file);
}

ShowController::ShowController(ShowOptions options, QObject *parent)
    : ShowController(std::move(options), backend_decks(), nullptr, parent)
{
}

ShowController::ShowController(ShowOptions options, DeckFactory decks, ShowClock *clock,
                               QObject *parent)
    : QObject(parent), _options(std::move(options)),
      _cursor(int(_options.scenes.size()), _options.precomposed, _options.ghost_entries_ms),
      _clock(clock)
{
    if (!_clock) {
        _own_clock = std::make_unique<SteadyClock>();
        _clock = _own_clock.get();
    }
    // Without a multimedia backend Qt 6.4 ends the program at the first media object: then the
    // factory makes no deck, and the first selection reports it. A layer plays one pass at a
    // time and needs no second deck.
    const int count = _options.endless ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        ShowDeck *deck = decks ? decks(this) : nullptr;
        if (!deck) break;
        add_deck(_slots[i], deck);
    }
    if (!has_backend()) return;
    _current = &_slots[0];
    _player = _current->deck->player();
    schedule_watch();
}

ShowController::~ShowController() = default;

void ShowController::add_deck(Slot &slot, ShowDeck *deck)
{
    slot.deck = deck;
    deck->set_rate(_options.rate);
    if (QMediaPlayer *player = deck->player())
        player->setLoops(_options.endless && _options.scenes.size() == 1
                             ? int(QMediaPlayer::Infinite)
                             : 1);
    Slot *const at = &slot;
    connect(deck, &ShowDeck::frame_arrived, this,
            [this, at](const QVideoFrame &frame) { on_frame(*at, frame); });
    connect(deck, &ShowDeck::ended, this, [this, at] { on_ended(*at); });
    connect(deck, &ShowDeck::state_changed, this, [this, at](QMediaPlayer::PlaybackState state) {
        if (at == _current) playback_state(state);
    });
    connect(deck, &ShowDeck::error, this,
            [this, at](QMediaPlayer::Error code, const QString &text) { on_error(*at, code, text); });
}

qint64 ShowController::now_us() const
{
    return _clock->now_us();
}

const MediaInfo &ShowController::media() const
{
    static const MediaInfo none;
    return _current ? _current->deck->media() : none;
}

qint64 ShowController::position_ms() const
{
    return _current ? _current->deck->position_ms() : 0;
}

qint64 ShowController::length_ms() const
{
    return _current ? _current->deck->length_us() / 1000 : 0;
}

QList<QMediaPlayer *> ShowController::players() const
{
    QList<QMediaPlayer *> players;
    for (const Slot &slot : _slots) {
        if (slot.deck && slot.deck->player()) players.append(slot.deck->player());
    }
    return players;
}

void ShowController::set_open_device(
    std::function<std::unique_ptr<QIODevice>(const QString &)> open)
{
    for (Slot &slot : _slots) {
        if (slot.deck) slot.deck->open_device = open;
    }
}

ShowController::Slot *ShowController::other_slot() const
{
    if (!_slots[1].deck) return _current;
    return _current == &_slots[0] ? const_cast<Slot *>(&_slots[1])
                                  : const_cast<Slot *>(&_slots[0]);
}

QString ShowController::label_of(int index) const
{
    return _options.scenes.at(index).title;
}

// ---- Holding a deck at its start ----

void ShowController::place(Slot &slot, qint64 position_ms)
{
    end_hold(slot);
    // A paused deck already at the place shows the frame there (a new or ended player pauses at
    // its start): sought again it would show it twice, and the second showing could take the
    // frame after it from the decoder, to be missed when the deck plays. A playing deck's
    // position is only the one it last told (Qt's FFmpeg backend tells it every 100 ms): from
    // there the seek is always made.
    // Every position change pauses first: Qt 6.4's FFmpeg backend brings no frame after a
    // position set while it plays after its demuxer has read to the end of the file.
    ShowDeck *deck = slot.deck;
    const bool playing = deck->playback_state() == QMediaPlayer::PlayingState;
    deck->pause();
    if (playing || deck->position_ms() != position_ms) deck->seek(position_ms);
}

void ShowController::cue(Slot &slot)
{
    place(slot, 0);
    slot.hold = Slot::Hold::Cueing;
    slot.cued_again = false;
}

bool ShowController::cue_again(Slot &slot)
{
    // Once without its first frame is enough: such a file can't be played from its start, and
    // is opened anew when it comes.
    if (slot.cued_again && !slot.cover.isValid()) {
        slot.failed = true;
        end_hold(slot);
        return false;
    }
    place(slot, 0);
    slot.hold = Slot::Hold::Cueing;
    slot.cued_again = true;
    return true;
}

void ShowController::end_hold(Slot &slot)
{
    slot.hold = Slot::Hold::None;
    slot.cover = QVideoFrame();
}

// ---- Scene selection and the seam ----

void ShowController::select_scene(int index, bool autoplay)
{
    if (!active()) return;
    if (!has_backend()) {
        fail(no_media_backend_text());
        return;
    }
    load(index, autoplay);
}

void ShowController::load(int index, bool autoplay)
{
    ++_scene_generation;
    _cursor.set_index(index);
    _scene_index = _cursor.index();
    _media_path = root_path(_options.scenes.at(_scene_index).file);
    if (!_retrying) set_phase(Phase::Loading); // a try in the error state stays there till it plays
    if (!playable_file(_media_path)) {
        fail(QStringLiteral("Fant ikke videofilen: ") + label_of(_scene_index));
        return;
    }
    // The scene waits on the other deck when it was held there ahead; otherwise it opens there,
    // so that nothing of the scene that was left can follow it on screen. Another scene than the
    // one on screen opened ahead and not held yet (a key brought it before the end of the pass)
    // is held now: its first frame comes as it goes on screen.
    Slot &next = *other_slot();
    if (&next != _current && _current->scene != _scene_index &&
        next.holds(_scene_index, _media_path) && !next.cued())
        cue(next);
    const bool waiting = next.holds(_scene_index, _media_path) && next.cued();
    if (!waiting && !open_on(next, _scene_index, _media_path)) return;
    make_current(next, Source::New);
    emit scene_changed(_scene_index);
    // Opening a file reads its headers and decodes a few of its frames on this thread, which
    // would hold up the pictures of a pass under way: a one-scene show opens its other deck now,
    // before its first frame, and only holds it on that frame later.
    if (_options.scenes.size() == 1) open_other_deck();
    if (autoplay) play();
}

bool ShowController::open_on(Slot &slot, int index, const QString &path)
{
    slot.scene = index;
    slot.failed = false;
    slot.end_owed_until_us = -1;
    end_hold(slot);
    // A file the backend can't open is reported while the source is set: that report is the
    // show's, as the deck goes on screen.
    _opening = &slot;
    const QString problem = open_deck(slot, index, path, nullptr);
    _opening = nullptr;
    if (!problem.isEmpty()) {
        slot.failed = true;
        fail(problem);
        return false;
    }
    return active();
}

void ShowController::new_pass()
{
    _frames_in_pass = 0;
    _other_ready = false;
    _hold_due = false;
    _seam = Seam::Starting;
    _cover_until_us = -1;
    _play_due_us = -1;
    ++_pass_serial;
}

QString ShowController::open_deck(Slot &slot, int index, const QString &path,
                                  const MediaInfo *probed)
{
    slot.stamp = file_stamp(path);
    slot.shut = false; // an open that fails marks the deck failed
    return slot.deck->open(path, label_of(index), probed);
}

void ShowController::make_current(Slot &slot, Source source)
{
    Slot *previous = _current;
    _current = &slot;
    _player = slot.deck->player();
    new_pass();
    if (slot.scene == _renewing_scene && slot.stamp != _renewed_from) {
        _renewing_scene = -1;
        log(taken_up_text(label_of(slot.scene)));
    }
    if (source == Source::New) {
        _policy.reset(slot.deck->length_us(), slot.deck->media().frame_duration_us);
        _last_frame_end_us = 0;
        _cut_short_logged = false;
    } else {
        _policy.started();
    }
    emit source_changed();
    // A deck held on its first frame shows it at once: the seam waits for nothing. The cover
    // then stays for its own time before the deck plays, because the backend hands the next
    // frame over the moment it plays.
    const QVideoFrame cover = slot.hold == Slot::Hold::Cued ? slot.cover : QVideoFrame();
    end_hold(slot);
    if (cover.isValid()) {
        const double rate = _options.rate > 0 ? _options.rate : 1.0;
        _cover_us =
            std::llround(double(std::max<qint64>(cover.endTime() - cover.startTime(), 0)) / rate);
        _cover_until_us = now_us() + _cover_us;
        // A cover that is the pass's last frame ends the pass at once (Ending).
        _seam = Seam::Covered;
        on_frame(slot, cover);
        if (_swap_due_us >= 0) _seam_timing.swap_took(now_us() - _swap_due_us);
    }
    // The deck that leaves the screen stops where it is (and never reports the end of a pass
    // that is over); it is made ready again once the new pass is under way. After the cover:
    // pausing the backend takes a moment.
    if (previous != &slot && previous->deck->playback_state() == QMediaPlayer::PlayingState)
        previous->deck->pause();
}

void ShowController::schedule_pass_end(qint64 delay_us)
{
    if (_seam == Seam::Ending) return;
    _seam = Seam::Ending;
    const int generation = _scene_generation;
    const int serial = _pass_serial;
    // Early by what a swap takes here, so that the frame on screen stays its own time.
    const qint64 delay_ms =
        std::max<qint64>(0, delay_us - _seam_timing.swap_lead_us(delay_us) + 500) / 1000;
    const qint64 due_us = now_us() + delay_ms * 1000;
    _clock->after(delay_ms, this, [this, generation, serial, due_us] {
        if (serial != _pass_serial) return;
        _swap_due_us = due_us;
        finish_scene(generation);
        _swap_due_us = -1;
    });
}

void ShowController::finish_scene(int generation)
{
    if (_seam != Seam::Ending || generation != _scene_generation) return;
    _seam = Seam::Running;
    if (!active()) return;
    advance();
}

void ShowController::advance()
{
    if (!_options.endless) { // a layer's pass is over: it holds until started again
        _intent = Intent::Idle;
        stop_watchdog();
        if (_current) _current->deck->pause();
        emit pass_ended();
        return;
    }
    if (_options.scenes.size() == 1)
        swap_for_next_pass();
    else
        select_scene(_scene_index + 1, _intent != Intent::Hold);
}

void ShowController::swap_for_next_pass()
{
    Slot &next = *other_slot();
    // A deck still waiting for its cover takes over all the same: it is at its start already.
    if (&next == _current || next.failed || next.deck->path() != _current->deck->path() ||
        !next.cued()) {
        restart_in_place(); // the other deck is not ready: the old way, a seek to the start
        return;
    }
    // A new version of the file (see renew) is a new source: its own length, its own checks.
    make_current(next, next.stamp == _current->stamp ? Source::Same : Source::New);
    if (_intent != Intent::Hold) play();
}

void ShowController::restart_in_place()
{
    new_pass();
    _policy.started();
    place(*_current, 0);
    if (_intent == Intent::Hold) return; // the operator holds the show: it waits at the start
    _intent = Intent::Play;
    _current->deck->play();
    start_watchdog(true);
}

// Opens the other deck on what follows the pass on screen, unless it is open there already;
// false when it can't be (then it counts as failed, and the show goes on the old way).
bool ShowController::open_other_deck()
{
    Slot &other = *other_slot();
    if (&other == _current || !active()) return false;
    const int index = _options.scenes.size() == 1 ? _scene_index : _cursor.following();
    const QString path = root_path(_options.scenes.at(index).file);
    const FileStamp now = file_stamp(path);
    // The file on screen has changed, and it is not known to be whole yet (renew): the other
    // deck keeps what it holds of the old one.
    if (path == _media_path && now != _current->stamp && _renewing_scene != index)
        return other.scene == index && other.deck->path() == path && other.deck->is_open() &&
               !other.failed && !other.shut && other.stamp == _current->stamp;
    if (other.holds(index, path)) return true;
    other.scene = index;
    other.end_owed_until_us = -1;
    end_hold(other);
    // The file on screen again: what its deck read of the headers holds for this one.
    const MediaInfo *probed = path == _current->deck->path() && now == _current->stamp
                                  ? &_current->deck->media()
                                  : nullptr;
    other.failed = !playable_file(path) || !open_deck(other, index, path, probed).isEmpty();
    return !other.failed;
}

// Once per pass, at its kPrepareAfterFrames-th frame (and when a new version of the file on
// screen is whole): the other deck is opened on what follows (one that failed is tried again),
// and held at its start once the pass is near its end.
void ShowController::prepare_other_deck()
{
    _other_ready = open_other_deck();
    if (_hold_due) hold_other_deck();
}

// A deck held already keeps its cover.
void ShowController::hold_other_deck()
{
    Slot &other = *other_slot();
    if (_other_ready && &other != _current && !other.failed && !other.cued()) cue(other);
}

// Whether what is left of the pass after a frame that ends at `end_us` is short enough for the
// other deck to be held (see kHoldBeforeEndMs).
bool ShowController::hold_due(qint64 end_us) const
{
    const qint64 length = _policy.length_us();
    if (length <= 0) return true;
    const double rate = _options.rate > 0 ? _options.rate : 1.0;
    return double(length - end_us) / rate <= double(kHoldBeforeEndMs) * 1000.0;
}

void ShowController::on_frame(Slot &slot, const QVideoFrame &picture)
{
    if (&slot != _current) {
        // The deck off screen shows nothing; the first frame of its hold is its cover.
        if (slot.hold == Slot::Hold::Cueing) {
            slot.hold = Slot::Hold::Cued;
            slot.cover = picture;
        }
        return;
    }
    if (!active()) return;
    if (_retrying) recover();
    emit frame(picture);
    const qint64 start = picture.startTime();
    const qint64 end = picture.endTime();
    const double rate = _options.rate > 0 ? _options.rate : 1.0;
    const qint64 on_screen_us = end > start ? std::llround(double(end - start) / rate) : 0;
    if (_seam == Seam::Starting) _seam = Seam::Running;
    _watchdog.frame(now_ms(), (on_screen_us + 500) / 1000);
    _last_frame_end_us = end > start ? end : start;
    // The last frame stays for its own time; then the next pass or scene takes over.
    if (_policy.frame(start, end) == LoopPolicy::Action::EndPass) {
        slot.end_owed_until_us = now_us() + on_screen_us + kLateEndMs * 1000;
        schedule_pass_end(on_screen_us);
    }
    // The first frame since the deck under its cover was told to play: what a play takes.
    if (_play_due_us >= 0 && _seam != Seam::Covered) {
        _seam_timing.play_took(now_us() - _play_due_us);
        _play_due_us = -1;
    }
    if (++_frames_in_pass == kPrepareAfterFrames) prepare_other_deck();
    if (_frames_in_pass >= kPrepareAfterFrames && !_hold_due && hold_due(std::max(start, end))) {
        _hold_due = true;
        hold_other_deck();
    }
}

void ShowController::on_ended(Slot &slot)
{
    if (!active()) return;
    const bool owed = slot.end_owed_until_us >= 0 && now_us() <= slot.end_owed_until_us;
    slot.end_owed_until_us = -1;
    if (&slot != _current) {
        // A late end of a pass that is over, from a deck now held off screen: the backend
        // paused it on its way, so it is held at its start again.
        if (slot.cued()) cue_again(slot);
        return;
    }
    // The end of a pass that played to its last frame on this deck, coming after the deck went
    // round to its start in place: the pass on screen now is a new one, and goes on.
    if (owed && _seam != Seam::Ending) return;
    media_status(QMediaPlayer::EndOfMedia);
}

void ShowController::on_error(Slot &slot, QMediaPlayer::Error code, const QString &text)
{
    if (&slot == _current || &slot == _opening) {
        // The backend's own text is English and names no file: it comes after ours.
        fail(backend_error_text(code, slot.deck->path(), text));
        return;
    }
    slot.failed = true; // opened ahead: its scene is opened again, and reports, when it comes
}

void ShowController::playback_state(QMediaPlayer::PlaybackState state)
{
    if (!active() || in_error()) return; // a try in the error state stays there until its frame
    if (state == QMediaPlayer::PlayingState)
        set_phase(Phase::Playing);
    else if (state == QMediaPlayer::PausedState)
        set_phase(Phase::Paused);
}

void ShowController::media_status(QMediaPlayer::MediaStatus status)
{
    if (status != QMediaPlayer::EndOfMedia || !active() || !_current) return;
    // The container promised more: the file was cut short or damaged, maybe while it played.
    const MediaInfo &info = _current->deck->media();
    const qint64 tolerance = std::max<qint64>(1000000, 2 * info.frame_duration_us);
    if (!_cut_short_logged && info.duration_us > 0 && _last_frame_end_us > 0 &&
        _last_frame_end_us < info.duration_us - tolerance) {
        _cut_short_logged = true;
        log(cut_short_text(_current->deck->label(), _last_frame_end_us / 1000,
                           info.duration_us / 1000));
    }
    if (_policy.end_of_media() != LoopPolicy::Action::EndPass) return;
    // A pass that ends before it came near its end (a file cut short) holds the other deck now:
    // it takes over while its first frame comes.
    if (!_hold_due) {
        _hold_due = true;
        hold_other_deck();
    }
    schedule_pass_end(0);
}

// ---- The file on screen, changed while it plays ----

void ShowController::schedule_watch()
{
    _clock->after(kWatchMs, this, [this] { check_source(); });
}

void ShowController::check_source()
{
    if (_phase == Phase::Closed) return;
    schedule_watch();
    if (!_current || _media_path.isEmpty()) return;
    switch (_watch.check(now_ms(), _current->stamp, file_stamp(_media_path))) {
    case SourceWatch::Verdict::Same:
    case SourceWatch::Verdict::Replaced: // the deck still reads the old file: it plays on
        return;
    case SourceWatch::Verdict::InPlace:
        // The deck's handle reads the new bytes as they come: never a mix of two files on
        // screen. The error state tries the file again once it is whole.
        if (active() && !in_error()) fail(changed_text(label_of(_scene_index)));
        return;
    case SourceWatch::Verdict::Settled:
        if (in_error()) {
            if (!_retrying) retry();
        } else if (active()) {
            renew();
        }
        return;
    }
}

// A new version of the file on screen is whole: it goes on screen at the next seam, from its
// start (a one-scene show holds it on the other deck; a playlist opens it at its next turn).
void ShowController::renew()
{
    _renewing_scene = _scene_index;
    _renewed_from = _current->stamp;
    if (_options.scenes.size() != 1) return;
    Slot &other = *other_slot();
    if (&other == _current) return;
    other.failed = false;
    prepare_other_deck();
}
