// The playback state of one show, without any widget: what the show windows are views of.
#pragma once

#include "media/showdeck.h"
#include "playback/looppolicy.h"
#include "playback/scenecursor.h"
#include "playback/seamtiming.h"
#include "playback/sourcewatch.h"
#include "playback/stallwatchdog.h"
#include "settings/settings.h"
#include "system/platform.h"

#include <QList>
#include <QMediaPlayer>
#include <QObject>
#include <QString>
#include <QVideoFrame>

#include <functional>
#include <memory>

class QIODevice;
class ShowClock;
struct MediaInfo;

// What a controller plays and how.
struct ShowOptions
{
    QList<SceneRecord> scenes; // never empty
    bool precomposed = false;  // one scene with ghost entries (N, P, 1, 2 jump inside it)
    QList<qint64> ghost_entries_ms;
    double rate = 1.0;
    // A show: its passes follow one another without end, the last scene's by the first's.
    // Otherwise a layer that plays one pass whenever its owner starts one (start_pass).
    bool endless = true;
    // Errors that the player reports name the file: "Kunne ikke spille <file>: <reason>".
    bool name_file_in_errors = false;
};

// The show window's scenes and options from its settings: in precomposed mode one scene titled
// show_title, otherwise the playlist, and when that is empty one scene "Edderkopper"; both
// built-in scenes play video_file.
ShowOptions show_options(const SettingsRecord &settings);

// Owns the playback state of one show:
// - the scene cursor (SceneCursor): the scene on screen and where the keys lead;
// - two decks (ShowDeck): the one on screen, and the other, which holds what comes next paused
//   on its first frame (its cover), so that every change of picture source (the next pass of a
//   one-scene show included) is a swap of decks that never waits for a seek;
// - the seam between two passes (see Seam), the loop policy (LoopPolicy), the stall watchdog
//   and its recovery budget;
// - the phase, the error state and the log lines (runtime.log).
// The decks and the clock are given to it (tests give fake ones); every decision about them is
// made here. The picture on screen leaves as `frame`; the windows show it and stay views.
class ShowController : public QObject
{
    Q_OBJECT

public:
    // The show's phase; phase_text() gives the texts the reports and the heartbeat carry.
    enum class Phase { Loading, Playing, Paused, Error, Closed };
    Q_ENUM(Phase)
    static QString phase_text(Phase phase); // "LOADING", "PLAYING", "PAUSED", "ERROR", "CLOSED"

    // Where the pass on screen stands (docs/architecture.md draws it):
    //   Starting  a source went on screen, or a jump or reload was made: no frame yet
    //   Running   frames come
    //   Ending    the last frame of the pass (or the end of media) came: the swap to what the
    //             other deck holds is due when that frame has had its time on screen
    //   Covered   the other deck's cover is on screen; the deck plays when it has had its time
    enum class Seam { Starting, Running, Ending, Covered };
    Q_ENUM(Seam)

    // Frames of a pass before the other deck is opened on what follows (a playlist's next scene;
    // a one-scene show opens it with the scene): the new pass has the machine to itself for its
    // first frames.
    static constexpr int kPrepareAfterFrames = 3;
    // The other deck is held at its start, its first frame (the cover) decoded, once what is
    // left of the pass after the frame on screen is at most this long (at the show's rate), and
    // not before the kPrepareAfterFrames-th frame of the pass: then the deck on screen has
    // decoded the rest of its pass (the backend decodes frames ahead), and the two never decode
    // at once. Heavy video takes both processors of a small machine to decode: a hold beside the
    // deck on screen would take the time its next frames needed. A hold's own frame comes in
    // well under this (a ProRes 4444 frame of 3840x2160 on two processors: 70 to 160 ms); one
    // that comes late only makes the seam wait for it. Of a pass of unknown length the deck is
    // held at the kPrepareAfterFrames-th frame.
    static constexpr qint64 kHoldBeforeEndMs = 200;
    static constexpr int kStallCheckMs = 250;
    // How long after a pass's last frame its end-of-media notice may still come.
    static constexpr qint64 kLateEndMs = 1000;
    // In the error state the file is tried again: first after kFirstRetryMs, then after twice
    // as long as the time before, up to kMaxRetryMs, without end.
    static constexpr qint64 kFirstRetryMs = 10000;
    static constexpr qint64 kMaxRetryMs = 300000;
    // How often the file of the scene on screen is compared with what its deck opened.
    static constexpr int kWatchMs = 1000;

    // Plays through Qt's FFmpeg backend (backend_decks()) on the steady clock.
    explicit ShowController(ShowOptions options, QObject *parent = nullptr);
    // Plays through the decks `decks` makes, on `clock` (not owned; it must outlive the
    // controller).
    ShowController(ShowOptions options, DeckFactory decks, ShowClock *clock,
                   QObject *parent = nullptr);
    ~ShowController() override;

    // What the windows and the reports read.
    Phase phase() const { return _phase; }
    Seam seam() const { return _seam; }
    const QString &error_text() const { return _error_text; }
    bool in_error() const { return !_error_text.isEmpty(); }
    // Whether there are decks to play with: without a multimedia backend nothing plays, and the
    // first selection enters the error state.
    bool has_backend() const { return _slots[0].deck != nullptr; }
    // The player of the deck on screen (null without a multimedia backend, and for fake decks).
    QMediaPlayer *const &player() const { return _player; }
    // The deck on screen (null without a backend).
    ShowDeck *deck() const { return _current ? _current->deck : nullptr; }
    const QList<SceneRecord> &scenes() const { return _options.scenes; }
    const int &scene_index() const { return _scene_index; }
    const QString &media_path() const { return _media_path; }
    const ShowOptions &options() const { return _options; }
    // What the file on screen holds (its pixel format, range, size).
    const MediaInfo &media() const;
    // Where the show stands and how long its video is, in milliseconds from the video's first
    // frame (the player's own figures count from the stream's first timestamp, which need not
    // be 0, and Matroska files have no length there).
    qint64 position_ms() const;
    qint64 length_ms() const;
    int recoveries() const { return _budget.total(); }
    // The show was started and frames are expected (not paused by the operator, not a layer
    // between its passes).
    bool wanted_playing() const { return _intent == Intent::Play; }
    // Both players, for the loop count and observers (none without a backend or with fake
    // decks).
    QList<QMediaPlayer *> players() const;

    // How the decks open files (tests put failing devices here); applies to later loads.
    void set_open_device(std::function<std::unique_ptr<QIODevice>(const QString &)> open);

    // Scene selection: the scene `index` (modulo the number of scenes) goes on screen from its
    // start; refused while closing or in the error state.
    void select_scene(int index, bool autoplay = true);
    // The operator's keys.
    void next();
    void previous();
    void number(int index);
    void restart();
    void pause_resume();
    // Pauses, sets the position and plays: the rule of every jump. A target at or past the last
    // frame is the start.
    void jump(qint64 position_ms);
    void play();
    void pause();
    // A layer: plays its scene once from the start; `pass_ended` follows.
    void start_pass();

    // The notices of the deck on screen, as the window receives them.
    void playback_state(QMediaPlayer::PlaybackState state);
    void media_status(QMediaPlayer::MediaStatus status);
    // The scheduled end of a pass: the next pass or scene goes on screen, unless a selection or
    // jump came in between (`generation` counts selections).
    void finish_scene(int generation);

    // The error state: `text`, or else the player's own error text, or else "Kunne ikke spille
    // videoen."; both decks stop and let go of their pictures, the text is logged, `failed` is
    // emitted. Every further report does all of it again. Ignored once closing.
    //
    // The error state lifts by itself: the scene on screen is tried again (kFirstRetryMs, then
    // longer and longer waits up to kMaxRetryMs); when its file opens and its first frame comes,
    // "Videoen spilles igjen: TITLE" is logged, `recovered` is emitted and the scene plays from
    // its start. A try that fails leaves the error state as it is (a new text is logged and
    // reported as `failed`, the same one is not). Without a multimedia backend nothing is tried.
    void media_error(QMediaPlayer::Error code, const QString &text);
    void fail(const QString &text);
    // Tries the file again at once (R in the error state).
    void retry();
    // Whether the error state may lift by itself (the default); a self-test's show never tries
    // again.
    void set_retries(bool retries) { _retries = retries; }
    // A layer of `show` (the overlay's ghost clip): its errors put the show in its error state,
    // its log lines are the show's, and the show's end is its end.
    void report_to(ShowController *show);
    // The window closes: phase CLOSED, both decks stopped; final.
    void close();

    // Texts of the runtime log and the error state.
    static QString recovered_text(const QString &label, qint64 position_ms);
    static QString stalled_text(const QString &label);
    static QString cut_short_text(const QString &label, qint64 end_ms, qint64 length_ms);
    static QString resumed_text(const QString &label);
    // The file on screen was written while it played (the deck would read a mix of both).
    static QString changed_text(const QString &label);
    // A new version of the file went on screen.
    static QString taken_up_text(const QString &label);
    // An error the backend reported while it played `path`: what failed in Norwegian and the
    // file, then the backend's own reason in brackets ("Kunne ikke åpne videofilen: FILE (Could
    // not open file)").
    static QString backend_error_text(QMediaPlayer::Error code, const QString &path,
                                      const QString &reason);
    // A file whose frames come in a pixel format that can't be shown right.
    static QString unsupported_text(const QString &path, const QString &format);

signals:
    // A new picture on screen.
    void frame(const QVideoFrame &frame);
    // Another file is on screen (media() changed); its first frame follows as `frame`.
    void source_changed();
    void scene_changed(int index);
    void phase_changed(ShowController::Phase phase);
    // A jump by the rule of the keys went to `position_ms` (after the wrap at the end).
    void jumped(qint64 position_ms);
    void failed(const QString &text);
    // The error state lifted: the picture comes back (its first frame follows as `frame`).
    void recovered();
    // A line went to runtime.log (an error, a recovered stall, a file cut short).
    void logged(const QString &text);
    // A layer's pass is over; it holds paused.
    void pass_ended();

private:
    // What the operator or the owner wants: nothing yet (or a layer between its passes), the
    // show to play, or the show held where it stands (Space).
    enum class Intent { Idle, Play, Hold };
    // A deck and what the controller knows of it.
    struct Slot
    {
        ShowDeck *deck = nullptr;
        int scene = -1;      // the scene it holds (-1 none)
        bool failed = false; // opening it ahead failed: its scene opens the usual way
        // Held at its start for what comes next: asked for (Cueing) until its first frame, the
        // cover, has come (Cued).
        enum class Hold { None, Cueing, Cued };
        Hold hold = Hold::None;
        QVideoFrame cover;
        bool cued_again = false; // held again after a late end of media, since the last cue
        // A pass played to its last frame on this deck: its end of media is on its way until
        // then (-1: none owed).
        qint64 end_owed_until_us = -1;
        FileStamp stamp; // the file as the deck opened it
        // Shut (the error state, or closing): the deck shows nothing until it is opened again.
        bool shut = false;
        bool cued() const { return hold != Hold::None; }
        bool holds(int index, const QString &path) const;
    };
    enum class Source { New, Same };

    void add_deck(Slot &slot, ShowDeck *deck);
    Slot *other_slot() const;
    QString label_of(int index) const;
    // Whether the decks play for the show: not closed, not in the error state (or trying its
    // file again there), not a layer whose show is in its error state.
    bool active() const
    {
        return _phase == Phase::Closed ? false : _phase != Phase::Error || _retrying;
    }
    bool open_on(Slot &slot, int index, const QString &path);
    void make_current(Slot &slot, Source source);
    void apply(const SceneCursor::Move &move);
    void on_frame(Slot &slot, const QVideoFrame &frame);
    void on_ended(Slot &slot);
    void on_error(Slot &slot, QMediaPlayer::Error code, const QString &text);
    void schedule_pass_end(qint64 delay_us);
    void advance();
    void swap_for_next_pass();
    void restart_in_place();
    bool open_other_deck();
    void prepare_other_deck();
    void hold_other_deck();
    bool hold_due(qint64 end_us) const;
    // Pauses `slot` and sets its position, unless it stands there paused already.
    void place(Slot &slot, qint64 position_ms);
    void cue(Slot &slot);
    bool cue_again(Slot &slot);
    void end_hold(Slot &slot);
    void start_deck();
    void new_pass();
    void start_watchdog(bool first_frame);
    void stop_watchdog();
    void schedule_stall_check();
    void check_stall();
    void halt();
    void load(int index, bool autoplay);
    void schedule_retry();
    void attempt_retry();
    void recover();
    QString open_deck(Slot &slot, int index, const QString &path, const MediaInfo *probed);
    void schedule_watch();
    void check_source();
    void renew();
    void set_phase(Phase phase);
    void log(const QString &text);
    qint64 now_us() const;
    qint64 now_ms() const { return now_us() / 1000; }

    ShowOptions _options;
    SceneCursor _cursor;
    std::unique_ptr<ShowClock> _own_clock;
    ShowClock *_clock;
    Slot _slots[2];
    Slot *_current = nullptr;
    Slot *_opening = nullptr; // the deck that goes on screen while its file is being opened
    QMediaPlayer *_player = nullptr;
    Phase _phase = Phase::Loading;
    Seam _seam = Seam::Starting;
    Intent _intent = Intent::Idle;
    QString _error_text;
    bool _retries = true;
    bool _retrying = false;       // in the error state, a try of the file is under way
    qint64 _retry_delay_ms = kFirstRetryMs;
    int _retry_serial = 0;        // stamps the scheduled try
    QString _media_path;
    int _scene_index = 0;
    qint64 _last_frame_end_us = 0;
    bool _cut_short_logged = false; // once per load
    int _frames_in_pass = 0;        // of the pass on screen
    bool _other_ready = false;      // this pass opened the other deck on what follows
    bool _hold_due = false;         // this pass is near its end: the other deck is held
    qint64 _cover_until_us = -1;    // while Covered: when its deck is due to play
    qint64 _cover_us = 0;           // the cover's own time on screen
    qint64 _swap_due_us = -1;       // while a pass end runs: when it was due
    qint64 _play_due_us = -1;       // when the deck under its cover was due to play, until its frame
    SeamTiming _seam_timing;
    int _scene_generation = 0;
    int _pass_serial = 0;  // raised by every pass start and jump: stamps scheduled pass ends
    int _check_serial = 0; // raised whenever the stall check stops or starts again
    LoopPolicy _policy;
    StallWatchdog _watchdog;
    RecoveryBudget _budget;
    SourceWatch _watch;
    int _renewing_scene = -1; // the scene whose file was replaced, until its new one is on screen
    FileStamp _renewed_from;  // the file that was on screen then
    ShowController *_owner = nullptr;
    QList<ShowController *> _layers;
};
