// The show controller driven without a multimedia backend or a display: fake decks play made-up
// clips on a made-up clock the way Qt 6.4's FFmpeg backend plays files, and give its notices
// (late ones included) when a row says so. Each row is a timeline of what the viewer sees.
#include "fakeclock.h"
#include "fakedeck.h"
#include "playback/showcontroller.h"
#include "settings/root.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include <algorithm>
#include <memory>

namespace {

// "4x40": four frames of 40 ms; "0 40 80 | 3120": frames starting at 0, 40 and 80 ms, the last
// one ending at 3120 ms.
FakeClip clip_of(const QString &description)
{
    if (description.contains(QLatin1Char('x'))) {
        const QStringList parts = description.split(QLatin1Char('x'));
        return FakeClip::frames(parts.at(0).toInt(), parts.at(1).toLongLong() * 1000);
    }
    const QStringList halves = description.split(QLatin1Char('|'));
    FakeClip clip;
    for (const QString &start : halves.at(0).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        clip.starts_us.append(start.toLongLong() * 1000);
    clip.end_us = halves.at(1).trimmed().toLongLong() * 1000;
    return clip;
}

// A show of fake decks, and what it put on screen.
class Rig : public QObject
{
    Q_OBJECT

public:
    struct Shown
    {
        qint64 at_ms;
        int deck;
        QString clip;
        int frame;
    };

    FakeClock clock;
    FakeBackend backend;
    QMap<QString, FakeClip> clips;
    QList<FakeDeck *> decks;
    std::unique_ptr<ShowController> show;
    QList<Shown> shown;
    QStringList logged;
    QStringList phases; // "TIME PHASE"

    void make(const ShowOptions &options)
    {
        show = std::make_unique<ShowController>(
            options,
            [this](QObject *parent) -> ShowDeck * {
                auto *deck = new FakeDeck(int(decks.size()), &clock, &clips, &backend, parent);
                decks.append(deck);
                return deck;
            },
            &clock);
        connect(show.get(), &ShowController::frame, this, [this](const QVideoFrame &frame) {
            const auto *deck = qobject_cast<const FakeDeck *>(show->deck());
            shown.append({clock.now_us() / 1000, FakeDeck::deck_of(frame),
                          deck ? deck->clip_name() : QString(), FakeDeck::frame_of(frame)});
        });
        connect(show.get(), &ShowController::logged, this,
                [this](const QString &text) { logged.append(text); });
        connect(show.get(), &ShowController::phase_changed, this,
                [this](ShowController::Phase phase) {
                    phases.append(QString::number(clock.now_us() / 1000) + QLatin1Char(' ') +
                                  ShowController::phase_text(phase));
                });
    }

    // One scene of the clip "a".
    void make_one(const QString &clip, double rate = 1.0, bool precomposed = false,
                  const QList<qint64> &entries = {})
    {
        clips[QStringLiteral("a.mp4")] = clip_of(clip);
        ShowOptions options;
        options.scenes = {SceneRecord{QString(), QStringLiteral("Edderkopper"),
                                      QStringLiteral("a.mp4")}};
        options.rate = rate;
        options.precomposed = precomposed;
        options.ghost_entries_ms = entries;
        make(options);
    }

    // The start of both windows: the first scene selected, then played.
    void start()
    {
        show->select_scene(0, false);
        show->play();
    }

    // Schedules the row's events: "TIME key R|N|P|Space|1|2", "TIME jump MS",
    // "TIME freeze A|B", "TIME end A|B" (an end-of-media notice), "TIME error A|B TEXT",
    // "TIME break CLIP" / "TIME mend CLIP" (its file can't be opened / can again),
    // "TIME blank" / "TIME frames" (no deck hands over a frame / they do again),
    // "TIME write FILE CLIP" / "TIME rename FILE CLIP" (a new version of a file, see perform).
    void script(const QStringList &events)
    {
        for (const QString &event : events) {
            const QStringList words = event.split(QLatin1Char(' '));
            const qint64 at_ms = words.at(0).toLongLong();
            clock.after(at_ms - clock.now_us() / 1000, this, [this, words] { perform(words); });
        }
    }

    // The decks by letter: A is the one the first scene opens on (the controller opens a scene
    // on the deck not on screen, and the first deck made counts as on screen before anything
    // plays), B the other.
    FakeDeck *deck(const QString &letter) const
    {
        return decks.value(letter == QLatin1String("A") ? 1 : 0);
    }
    static QChar letter(int deck) { return deck == 1 ? QLatin1Char('A') : QLatin1Char('B'); }

    // "TIME:DECKclipFRAME" for every picture from `from_ms` to `to_ms`, e.g. "160:Ba0".
    QString timeline(qint64 from_ms, qint64 to_ms, bool with_times = true) const
    {
        QStringList tokens;
        for (const Shown &picture : shown) {
            if (picture.at_ms < from_ms || picture.at_ms > to_ms) continue;
            const QString name = QString(letter(picture.deck)) + picture.clip +
                                 QString::number(picture.frame);
            tokens.append(with_times ? QString::number(picture.at_ms) + QLatin1Char(':') + name
                                     : name);
        }
        return tokens.join(QLatin1Char(' '));
    }

    // Whether the pictures from `from_ms` on play `clip` of `count` frames pass after pass,
    // each frame once and in order, the passes taking turns on the two decks; the reason when
    // not.
    QString passes_broken(int count, qint64 from_ms = 0, bool alternating = true) const
    {
        int expected_frame = -1;
        int previous_deck = -1;
        for (const Shown &picture : shown) {
            if (picture.at_ms < from_ms) continue;
            if (expected_frame < 0) {
                if (picture.frame != 0) continue; // from the first start of a pass
                expected_frame = 0;
            }
            if (picture.frame != expected_frame)
                return QStringLiteral("frame %1 at %2 ms where %3 was due")
                    .arg(picture.frame)
                    .arg(picture.at_ms)
                    .arg(expected_frame);
            if (picture.frame == 0 && alternating && previous_deck == picture.deck)
                return QStringLiteral("a pass at %1 ms on the deck of the pass before")
                    .arg(picture.at_ms);
            previous_deck = picture.deck;
            expected_frame = (expected_frame + 1) % count;
        }
        return expected_frame < 0 ? QStringLiteral("no pass started") : QString();
    }

    // When the decks opened a file, in order (milliseconds).
    QList<qint64> opens() const
    {
        QList<qint64> times;
        for (const FakeDeck *deck : decks) {
            for (const QString &call : deck->calls()) {
                if (call.section(QLatin1Char(' '), 1, 1) == QLatin1String("open"))
                    times.append(call.section(QLatin1Char(' '), 0, 0).toLongLong());
            }
        }
        std::sort(times.begin(), times.end());
        return times;
    }

    // Whether every picture from the `from`-th on stayed its own time in its clip (the gap to
    // the next frame's start, the last frame's to the clip's end) at `rate`; the reason when not.
    QString times_broken(int from, double rate = 1.0) const
    {
        for (int i = std::max(from, 1); i < shown.size(); ++i) {
            const Shown &before = shown.at(i - 1);
            const FakeClip &clip = clips.value(before.clip + QStringLiteral(".mp4"));
            const qint64 own_ms = std::llround(
                double(clip.end_of(before.frame) - clip.starts_us.at(before.frame)) / rate / 1000);
            const qint64 stayed_ms = shown.at(i).at_ms - before.at_ms;
            if (stayed_ms != own_ms)
                return QStringLiteral("frame %1 of %2 at %3 ms stayed %4 ms, not %5")
                    .arg(before.frame)
                    .arg(before.clip)
                    .arg(before.at_ms)
                    .arg(stayed_ms)
                    .arg(own_ms);
        }
        return QString();
    }

    // When deck `letter` was paused (each hold at its start pauses first), in milliseconds.
    QList<qint64> pauses(const QString &letter) const
    {
        QList<qint64> times;
        for (const QString &call : deck(letter)->calls()) {
            if (call.section(QLatin1Char(' '), 1, 1) == QLatin1String("pause"))
                times.append(call.section(QLatin1Char(' '), 0, 0).toLongLong());
        }
        return times;
    }

    int passes() const
    {
        int starts = 0;
        for (const Shown &picture : shown)
            starts += picture.frame == 0;
        return starts;
    }

private:
    void perform(const QStringList &words)
    {
        const QString &what = words.at(1);
        if (what == QLatin1String("key")) {
            const QString &key = words.at(2);
            if (key == QLatin1String("R")) show->restart();
            if (key == QLatin1String("N")) show->next();
            if (key == QLatin1String("P")) show->previous();
            if (key == QLatin1String("Space")) show->pause_resume();
            if (key == QLatin1String("1")) show->number(0);
            if (key == QLatin1String("2")) show->number(1);
        } else if (what == QLatin1String("jump")) {
            show->jump(words.at(2).toLongLong());
        } else if (what == QLatin1String("freeze")) {
            deck(words.at(2))->freeze();
        } else if (what == QLatin1String("end")) {
            deck(words.at(2))->send_end();
        } else if (what == QLatin1String("break")) {
            clips[words.at(2) + QStringLiteral(".mp4")].open_error =
                QStringLiteral("Kunne ikke lese videofilen: Edderkopper");
        } else if (what == QLatin1String("mend")) {
            clips[words.at(2) + QStringLiteral(".mp4")].open_error.clear();
        } else if (what == QLatin1String("write") || what == QLatin1String("rename")) {
            // "write FILE CLIP": the file written in place with the clip's name;
            // "rename FILE CLIP": a new file holding it renamed over the file.
            const QString target = QDir(ROOT).filePath(words.at(2));
            const QString source =
                what == QLatin1String("write") ? target : target + QStringLiteral(".new");
            QFile file(source);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(words.at(3).toUtf8() + '\n');
            file.close();
            if (source != target) ::rename(QFile::encodeName(source), QFile::encodeName(target));
        } else if (what == QLatin1String("blank")) {
            backend.no_frames = true;
        } else if (what == QLatin1String("frames")) {
            backend.no_frames = false;
        } else if (what == QLatin1String("error")) {
            deck(words.at(2))->send_error(QMediaPlayer::ResourceError,
                                          words.mid(3).join(QLatin1Char(' ')));
        }
    }
};

} // namespace

class TestShowController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void seam_data();
    void seam();
    void seam_learns_what_a_swap_and_a_play_take();
    void hundreds_of_passes_data();
    void hundreds_of_passes();
    void late_notices_data();
    void late_notices();
    void jumps_data();
    void jumps();
    void playlist_advances_scene_by_scene();
    void heavy_video_keeps_its_frame_times_data();
    void heavy_video_keeps_its_frame_times();
    void heavy_playlist_keeps_its_frame_times();
    void hold_of_a_video_of_unknown_length();
    void next_scene_opened_ahead_is_not_opened_again();
    void pass_cut_short_goes_to_the_other_deck();
    void stall_data();
    void stall();
    void errors_data();
    void errors();
    void error_state_lifts_data();
    void error_state_lifts();
    void file_changed_while_it_plays_data();
    void file_changed_while_it_plays();

private:
    QTemporaryDir _root;
    std::unique_ptr<Rig> _rig;
};

void TestShowController::initTestCase()
{
    QVERIFY(_root.isValid());
    ROOT = _root.path();
    // The controller takes only existing files with a show's extension: empty stand-ins.
    for (const char *name : {"a.mp4", "b.mp4", "c.mp4"}) {
        QFile file(_root.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
}

void TestShowController::init()
{
    _rig = std::make_unique<Rig>();
    // Empty again: a file that holds nothing plays the clip of its own name.
    for (const char *name : {"a.mp4", "b.mp4", "c.mp4"}) {
        QFile file(_root.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }
}

void TestShowController::cleanup()
{
    QVERIFY2(!_rig->clock.runaway(), "notices and answers went on without end");
    _rig.reset();
}

void TestShowController::seam_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("until");
    QTest::addColumn<QString>("expected");

    QTest::newRow("the last frame its time, then the other deck's cover its time, then it plays")
        << "4x40" << 1.0 << QStringList() << 400
        << "0:Aa0 40:Aa1 80:Aa2 120:Aa3 160:Ba0 200:Ba1 240:Ba2 280:Ba3 320:Aa0 360:Aa1 "
           "400:Aa2";
    QTest::newRow("a long last frame keeps its time (3 s)")
        << "0 40 80 120 | 3120" << 1.0 << QStringList() << 3200
        << "0:Aa0 40:Aa1 80:Aa2 120:Aa3 3120:Ba0 3160:Ba1 3200:Ba2";
    QTest::newRow("a frame held for 3 s in the middle is shown its time, no stall")
        << "0 40 80 3080 3120 | 3160" << 1.0 << QStringList() << 3240
        << "0:Aa0 40:Aa1 80:Aa2 3080:Aa3 3120:Aa4 3160:Ba0 3200:Ba1 3240:Ba2";
    QTest::newRow("at twice the rate every time is halved")
        << "4x40" << 2.0 << QStringList() << 100
        << "0:Aa0 20:Aa1 40:Aa2 60:Aa3 80:Ba0 100:Ba1";
    QTest::newRow("paused in the last frame: the cover goes up on time and waits there")
        << "4x40" << 1.0 << QStringList{"130 key Space", "1000 key Space"} << 1160
        << "0:Aa0 40:Aa1 80:Aa2 120:Aa3 160:Ba0 1000:Ba1 1040:Ba2 1080:Ba3 1120:Aa0 1160:Aa1";
}

void TestShowController::seam()
{
    QFETCH(QString, clip);
    QFETCH(double, rate);
    QFETCH(QStringList, events);
    QFETCH(int, until);
    QFETCH(QString, expected);

    _rig->make_one(clip, rate);
    _rig->start();
    _rig->script(events);
    _rig->clock.run_until(until * 1000);
    QCOMPARE(_rig->timeline(0, until), expected);
    QCOMPARE(_rig->logged, QStringList());
    QCOMPARE(_rig->show->phase(), ShowController::Phase::Playing);
}

void TestShowController::seam_learns_what_a_swap_and_a_play_take()
{
    // The backend takes 8 ms to hand a frame over after a play: measured at the first seams,
    // the play under each cover is started that much early, and the passes keep their time
    // (a pass every 160 ms, a frame every 40 ms) from then on.
    _rig->backend.frame_delay_us = 8000;
    _rig->make_one(QStringLiteral("4x40"));
    _rig->start();
    _rig->clock.run_until(40 * 160 * 1000);
    QCOMPARE(_rig->passes_broken(4), QString());
    QList<qint64> times;
    for (const Rig::Shown &picture : std::as_const(_rig->shown))
        times.append(picture.at_ms);
    QVERIFY(times.size() > 30 * 4);
    for (int i = 20 * 4; i < times.size(); ++i)
        QVERIFY2(times.at(i) - times.at(i - 1) == 40,
                 qPrintable(QStringLiteral("frame %1: %2 ms after the one before")
                                .arg(i)
                                .arg(times.at(i) - times.at(i - 1))));
    // Without the leads every seam would add the 8 ms: 40 passes would run 320 ms late.
    QVERIFY2(times.last() - times.at(4) < 160 * qint64(times.size() / 4 - 1) + 40,
             qPrintable(QString::number(times.last())));
}

void TestShowController::hundreds_of_passes_data()
{
    QTest::addColumn<qint64>("late_end_us");
    QTest::addColumn<bool>("seek_reads_on");
    QTest::addColumn<qint64>("frame_delay_us");

    QTest::newRow("notices on time") << qint64(-1) << true << qint64(0);
    // The notice of a pass that is over reaches the deck that left the screen: it is held at
    // its start again, and the pass on screen goes on.
    QTest::newRow("each end of media 5 ms late") << qint64(5000) << true << qint64(0);
    QTest::newRow("each end of media 30 ms late, frames 3 ms after each play or seek")
        << qint64(30000) << true << qint64(3000);
    // Qt 6.4 without our seek-after-end patch: the deck that left the screen shows nothing at
    // its paused seek to the start, so its cover never comes; it takes over all the same.
    QTest::newRow("a paused seek after the end brings no frame")
        << qint64(-1) << false << qint64(0);
}

void TestShowController::hundreds_of_passes()
{
    QFETCH(qint64, late_end_us);
    QFETCH(bool, seek_reads_on);
    QFETCH(qint64, frame_delay_us);

    _rig->backend.late_end_us = late_end_us;
    _rig->backend.seek_reads_on = seek_reads_on;
    _rig->backend.frame_delay_us = frame_delay_us;
    _rig->make_one(QStringLiteral("5x40"));
    _rig->start();
    _rig->clock.run_until(300 * 200 * 1000);
    QCOMPARE(_rig->passes_broken(5), QString());
    QVERIFY2(_rig->passes() >= 295, qPrintable(QString::number(_rig->passes())));
    // Every frame stays its time, covers included, once the seam has measured the backend.
    for (int i = 20 * 5; i < _rig->shown.size(); ++i) {
        const qint64 step = _rig->shown.at(i).at_ms - _rig->shown.at(i - 1).at_ms;
        QVERIFY2(step == 40, qPrintable(QStringLiteral("%1 ms before frame %2 at %3 ms")
                                            .arg(step)
                                            .arg(_rig->shown.at(i).frame)
                                            .arg(_rig->shown.at(i).at_ms)));
    }
    QCOMPARE(_rig->logged, QStringList());
}

void TestShowController::late_notices_data()
{
    QTest::addColumn<QString>("idle_deck");
    QTest::addColumn<qint64>("late_end_us");

    // No other deck can take over (its file fails to open there), so every pass restarts on
    // the deck on screen, and the notice of the pass before comes after the restart.
    QTest::newRow("an end of media from the pass before, after a restart in place")
        << "fails to open" << qint64(1000);
    // The deck off screen ends at once at every hold without a frame: held again once, then
    // given up (opened anew at the next preparation), never an endless round of notices.
    QTest::newRow("an idle deck whose hold ends at once, twice") << "ends at once"
                                                                  << qint64(-1);
}

void TestShowController::late_notices()
{
    QFETCH(QString, idle_deck);
    QFETCH(qint64, late_end_us);

    _rig->backend.late_end_us = late_end_us;
    _rig->make_one(QStringLiteral("4x40"));
    FakeDeck *idle = _rig->deck(QStringLiteral("B"));
    if (idle_deck == QLatin1String("fails to open"))
        idle->fail_opens = QStringLiteral("Kunne ikke lese videofilen: Edderkopper");
    else
        idle->ends_at_once = true;
    _rig->start();
    _rig->clock.run_until(20 * 160 * 1000);
    QCOMPARE(_rig->passes_broken(4, 0, false), QString());
    QCOMPARE(_rig->timeline(0, 360),
             QStringLiteral("0:Aa0 40:Aa1 80:Aa2 120:Aa3 160:Aa0 200:Aa1 240:Aa2 280:Aa3 "
                            "320:Aa0 360:Aa1"));
    QCOMPARE(_rig->logged, QStringList());
    if (idle->ends_at_once) {
        // Per pass the idle deck is opened once, held once and held again once.
        const int opens = idle->count_calls(QStringLiteral("open"));
        QVERIFY2(opens >= 18, qPrintable(idle->calls().mid(0, 40).join(QLatin1Char('\n'))));
        QVERIFY2(idle->count_calls(QStringLiteral("pause")) <= 3 * opens,
                 qPrintable(idle->calls().join(QLatin1Char('\n'))));
    }
}

void TestShowController::jumps_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("key_at");
    QTest::addColumn<QString>("expected"); // the frames after the key

    // Qt's FFmpeg backend tells a playing player's position every 100 ms: 60 ms into the pass
    // it still says 0, and the jump to the start is made all the same.
    QTest::newRow("R 60 ms after the start: the position told is stale")
        << QStringList{"60 key R"} << 60 << "Aa0 Aa1 Aa2 Aa3";
    QTest::newRow("R 60 ms after a seam") << QStringList{"460 key R"} << 460
                                          << "Ba0 Ba1 Ba2 Ba3";
    // After the demuxer has read to the end a position set while playing brings no frame:
    // every jump pauses first.
    QTest::newRow("R in the last frames of the video") << QStringList{"370 key R"} << 370
                                                       << "Aa0 Aa1 Aa2 Aa3";
    QTest::newRow("a jump past the last frame goes to the start")
        << QStringList{"100 jump 395"} << 100 << "Aa0 Aa1 Aa2";
    QTest::newRow("N goes to the next ghost entry") << QStringList{"50 key N"} << 50
                                                    << "Aa3 Aa4 Aa5";
    QTest::newRow("P from past an entry goes to the one before")
        << QStringList{"350 key P"} << 350 << "Aa3 Aa4 Aa5";
    QTest::newRow("P before the first entry goes to the last")
        << QStringList{"150 key P"} << 150 << "Aa7 Aa8 Aa9";
    QTest::newRow("2 goes to the first entry") << QStringList{"210 key 2"} << 210
                                               << "Aa3 Aa4 Aa5";
    QTest::newRow("paused, a jump plays") << QStringList{"100 key Space", "310 key 1"} << 310
                                          << "Aa0 Aa1 Aa2";
}

void TestShowController::jumps()
{
    QFETCH(QStringList, events);
    QFETCH(int, key_at);
    QFETCH(QString, expected);

    _rig->make_one(QStringLiteral("10x40"), 1.0, true, {120, 280});
    _rig->start();
    _rig->script(events);
    // Keys come between frames (never at a frame's own moment): what comes from the key's
    // moment on is what the key brought.
    _rig->clock.run_until(qint64(key_at) * 1000 - 1);
    const int before = int(_rig->shown.size());
    _rig->clock.run_until(qint64(key_at + 1000) * 1000);
    QStringList after;
    const int wanted = int(expected.count(QLatin1Char(' '))) + 1;
    for (int i = before; i < _rig->shown.size() && after.size() < wanted; ++i)
        after.append(QString(Rig::letter(_rig->shown.at(i).deck)) + _rig->shown.at(i).clip +
                     QString::number(_rig->shown.at(i).frame));
    QCOMPARE(after.join(QLatin1Char(' ')), expected);
    QCOMPARE(_rig->show->phase(), ShowController::Phase::Playing);
}

void TestShowController::playlist_advances_scene_by_scene()
{
    _rig->clips[QStringLiteral("a.mp4")] = FakeClip::frames(4, 40000);
    _rig->clips[QStringLiteral("b.mp4")] = FakeClip::frames(3, 40000);
    _rig->clips[QStringLiteral("c.mp4")] = FakeClip::frames(2, 40000);
    ShowOptions options;
    for (const char *name : {"a", "b", "c"})
        options.scenes.append(SceneRecord{QString(), QString::fromLatin1(name),
                                          QString::fromLatin1(name) + QStringLiteral(".mp4")});
    _rig->make(options);
    QList<int> scenes;
    connect(_rig->show.get(), &ShowController::scene_changed, this,
            [&scenes](int index) { scenes.append(index); });
    _rig->start();
    _rig->clock.run_until(760 * 1000);
    // Each scene's first frame is the cover its deck held, the next one plays at once after it.
    QCOMPARE(_rig->timeline(0, 760),
             QStringLiteral("0:Aa0 40:Aa1 80:Aa2 120:Aa3 160:Bb0 200:Bb1 240:Bb2 280:Ac0 "
                            "320:Ac1 360:Ba0 400:Ba1 440:Ba2 480:Ba3 520:Ab0 560:Ab1 600:Ab2 "
                            "640:Bc0 680:Bc1 720:Aa0 760:Aa1"));
    QCOMPARE(scenes, (QList<int>{0, 1, 2, 0, 1, 2, 0}));
    QCOMPARE(_rig->logged, QStringList());
}

void TestShowController::heavy_video_keeps_its_frame_times_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("hold_cost_ms");
    QTest::addColumn<int>("until");
    // When deck B was paused: held in the first pass, left the screen after the second, held in
    // the third.
    QTest::addColumn<QList<qint64>>("pauses");

    // Holding the other deck costs 150 ms of the processors; the deck on screen has decoded its
    // last frame 200 ms (five frames) before the end of its pass. Held at the start of a pass,
    // the frames of the pass on screen would come late; held too near its end, the cover would
    // not be there at the seam. A 4 s loop is held at the frame that leaves 200 ms after it
    // (frame 94, 3760 ms into the pass).
    QTest::newRow("a 4 s loop") << "100x40" << 1.0 << qint64(150) << 20000
                                << QList<qint64>{3760, 8000, 8000 + 3760};
    QTest::newRow("a 1 s loop") << "25x40" << 1.0 << qint64(150) << 6000
                                << QList<qint64>{760, 2000, 2760};
    // At half the rate 200 ms of the show are 100 ms of the video: frame 97, 7760 ms in.
    QTest::newRow("at half the rate") << "100x40" << 0.5 << qint64(150) << 40000
                                      << QList<qint64>{7760, 16000, 16000 + 7760};
    // The last frame is the latest a pass holds the other deck at.
    QTest::newRow("a last frame of 3 s: held at its start")
        << "0 40 80 120 | 3120" << 1.0 << qint64(150) << 20000
        << QList<qint64>{120, 6240, 6240 + 120};
    // A pass shorter than the hold's lead: at its third frame, as every pass from there (a hold
    // that fits in what is left after it).
    QTest::newRow("a pass of four frames") << "4x40" << 1.0 << qint64(60) << 3000
                                           << QList<qint64>{80, 320, 320 + 80};
}

void TestShowController::heavy_video_keeps_its_frame_times()
{
    QFETCH(QString, clip);
    QFETCH(double, rate);
    QFETCH(qint64, hold_cost_ms);
    QFETCH(int, until);
    QFETCH(QList<qint64>, pauses);

    _rig->backend.hold_cost_us = hold_cost_ms * 1000;
    _rig->backend.read_ahead = 5;
    _rig->make_one(clip, rate);
    _rig->start();
    _rig->clock.run_until(qint64(until) * 1000);
    const int count = _rig->clips.value(QStringLiteral("a.mp4")).count();
    // Every pass on the other deck, from its cover: never one that went round in place.
    QCOMPARE(_rig->passes_broken(count), QString());
    QVERIFY2(_rig->passes() >= 5, qPrintable(QString::number(_rig->passes())));
    QCOMPARE(_rig->times_broken(0, rate), QString());
    QCOMPARE(_rig->pauses(QStringLiteral("B")).mid(0, 3), pauses);
    QCOMPARE(_rig->logged, QStringList());
}

void TestShowController::heavy_playlist_keeps_its_frame_times()
{
    // Each next scene is opened at the third frame of the one on screen and held near its end.
    _rig->backend.hold_cost_us = 150000;
    _rig->backend.read_ahead = 5;
    _rig->clips[QStringLiteral("a.mp4")] = FakeClip::frames(50, 40000);
    _rig->clips[QStringLiteral("b.mp4")] = FakeClip::frames(30, 40000);
    _rig->clips[QStringLiteral("c.mp4")] = FakeClip::frames(40, 40000);
    ShowOptions options;
    for (const char *name : {"a", "b", "c"})
        options.scenes.append(SceneRecord{QString(), QString::fromLatin1(name),
                                          QString::fromLatin1(name) + QStringLiteral(".mp4")});
    _rig->make(options);
    _rig->start();
    _rig->clock.run_until(15000 * 1000);
    QCOMPARE(_rig->times_broken(0), QString());
    QStringList order;
    for (int i = 0; i < _rig->shown.size(); ++i) {
        const Rig::Shown &picture = _rig->shown.at(i);
        if (picture.frame != 0) continue;
        order.append(picture.clip);
        if (i > 0) // each scene's first frame is the cover of the other deck
            QVERIFY2(picture.deck != _rig->shown.at(i - 1).deck, qPrintable(picture.clip));
    }
    QCOMPARE(order.mid(0, 9).join(QLatin1Char(' ')), QStringLiteral("a b c a b c a b c"));
    // The scene after a (2 s) opened at a's third frame and held 200 ms before a's last frame
    // ends; the one after b (1.2 s) at b's third frame, and so on.
    QCOMPARE(_rig->opens().mid(0, 3), (QList<qint64>{0, 80, 2080}));
    QCOMPARE(_rig->pauses(QStringLiteral("B")).mid(0, 1), QList<qint64>{1760});
    QCOMPARE(_rig->logged, QStringList());
}

void TestShowController::hold_of_a_video_of_unknown_length()
{
    // Without a length the first pass holds the other deck at its third frame; its end of media
    // teaches the length, and the passes after it hold near their end.
    FakeClip clip = FakeClip::frames(25, 40000);
    clip.length_unknown = true;
    _rig->clips[QStringLiteral("a.mp4")] = clip;
    ShowOptions options;
    options.scenes = {SceneRecord{QString(), QStringLiteral("Edderkopper"),
                                  QStringLiteral("a.mp4")}};
    _rig->make(options);
    _rig->start();
    _rig->clock.run_until(6000 * 1000);
    QCOMPARE(_rig->passes_broken(25), QString());
    QCOMPARE(_rig->pauses(QStringLiteral("B")).mid(0, 3), (QList<qint64>{80, 2000, 2760}));
    QCOMPARE(_rig->pauses(QStringLiteral("A")).mid(0, 3), (QList<qint64>{1760, 3000, 3760}));
}

void TestShowController::next_scene_opened_ahead_is_not_opened_again()
{
    // N halfway through a scene: the next one, opened at its third frame and not held yet, is
    // held then and goes on screen from its start without being opened again.
    for (const char *name : {"a", "b", "c"})
        _rig->clips[QString::fromLatin1(name) + QStringLiteral(".mp4")] =
            FakeClip::frames(50, 40000);
    ShowOptions options;
    for (const char *name : {"a", "b", "c"})
        options.scenes.append(SceneRecord{QString(), QString::fromLatin1(name),
                                          QString::fromLatin1(name) + QStringLiteral(".mp4")});
    _rig->make(options);
    _rig->start();
    _rig->script({QStringLiteral("1010 key N")});
    _rig->clock.run_until(1200 * 1000);
    QCOMPARE(_rig->timeline(960, 1100), QStringLiteral("960:Aa24 1000:Aa25 1010:Bb0 1050:Bb1 "
                                                       "1090:Bb2"));
    QCOMPARE(_rig->opens(), (QList<qint64>{0, 80, 1090}));
    QCOMPARE(_rig->logged, QStringList());
}

void TestShowController::pass_cut_short_goes_to_the_other_deck()
{
    // The file on screen ends a second into its 4 s (damaged): the other deck, not held yet, is
    // held at that end of media and takes over from its start, as at every seam.
    _rig->make_one(QStringLiteral("100x40"));
    _rig->start();
    _rig->script({QStringLiteral("1010 end A")});
    _rig->clock.run_until(1200 * 1000);
    QCOMPARE(_rig->timeline(960, 1100),
             QStringLiteral("960:Aa24 1000:Aa25 1010:Ba0 1050:Ba1 1090:Ba2"));
    QCOMPARE(_rig->pauses(QStringLiteral("B")), QList<qint64>{1010});
}

void TestShowController::stall_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("until");
    QTest::addColumn<int>("recoveries");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("resumed"); // the frames after the last recovery

    // Frames stop at 500 ms (the last one came at 480 ms): 2 s later the file is opened again
    // and plays on from where the picture stopped.
    QTest::newRow("frames stop: reloaded where the picture stood")
        << QStringList{"500 freeze A"} << 4000 << 1 << "PLAYING" << "Aa13 Aa14 Aa15";
    QTest::newRow("a paused show is no stall")
        << QStringList{"500 key Space", "500 freeze A"} << 8000 << 0 << "PAUSED" << "";
    QTest::newRow("a fourth stall within a minute: the error state")
        << QStringList{"500 freeze A", "3000 freeze A", "5500 freeze A", "8000 freeze A"}
        << 12000 << 3 << "ERROR" << "";
}

void TestShowController::stall()
{
    QFETCH(QStringList, events);
    QFETCH(int, until);
    QFETCH(int, recoveries);
    QFETCH(QString, phase);
    QFETCH(QString, resumed);

    _rig->make_one(QStringLiteral("250x40")); // 10 s
    _rig->start();
    _rig->script(events);
    _rig->clock.run_until(qint64(until) * 1000);
    QCOMPARE(_rig->show->recoveries(), recoveries);
    QCOMPARE(ShowController::phase_text(_rig->show->phase()), phase);
    QStringList expected_log;
    for (int i = 0; i < recoveries; ++i)
        expected_log.append(_rig->logged.value(i));
    if (recoveries > 0)
        QCOMPARE(_rig->logged.first(),
                 ShowController::recovered_text(QStringLiteral("Edderkopper"), 520));
    if (phase == QLatin1String("ERROR")) {
        QCOMPARE(_rig->logged.size(), recoveries + 1);
        QCOMPARE(_rig->logged.last(), ShowController::stalled_text(QStringLiteral("Edderkopper")));
        QCOMPARE(_rig->show->error_text(), _rig->logged.last());
    } else {
        QCOMPARE(_rig->logged.size(), recoveries);
    }
    if (!resumed.isEmpty()) {
        // The recovery of the first stall: 2 s after the last frame, at the next check.
        const QString after = _rig->timeline(2480, until, false);
        QVERIFY2(after.startsWith(resumed), qPrintable(after.left(60)));
    }
}

void TestShowController::errors_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QStringList>("logged");

    QTest::newRow("an error on the deck off screen: the show goes on")
        << QStringList{"100 error B Could not open file"} << "PLAYING" << QStringList();
    QTest::newRow("an error on the deck on screen: the error state")
        << QStringList{"100 error A Could not open file"} << "ERROR"
        << QStringList{ShowController::backend_error_text(
               QMediaPlayer::ResourceError, QDir(ROOT).filePath(QStringLiteral("a.mp4")),
               QStringLiteral("Could not open file"))};
}

void TestShowController::errors()
{
    QFETCH(QStringList, events);
    QFETCH(QString, phase);
    QFETCH(QStringList, logged);

    _rig->make_one(QStringLiteral("4x40"));
    _rig->start();
    _rig->script(events);
    _rig->clock.run_until(2000 * 1000);
    QCOMPARE(ShowController::phase_text(_rig->show->phase()), phase);
    QCOMPARE(_rig->logged, logged);
    if (phase == QLatin1String("PLAYING")) {
        QCOMPARE(_rig->passes_broken(4, 0, false), QString());
        QVERIFY(_rig->passes() >= 12);
    } else {
        QCOMPARE(_rig->show->error_text(), logged.last());
        QCOMPARE(_rig->timeline(101, 2000), QString()); // nothing after the error
        for (FakeDeck *deck : std::as_const(_rig->decks))
            QCOMPARE(deck->calls().last().section(QLatin1Char(' '), 1), QStringLiteral("shut"));
    }
}

void TestShowController::error_state_lifts_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("until_s");
    QTest::addColumn<QList<qint64>>("tries_ms"); // when the file was opened again
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<qint64>("back_ms"); // when the picture came back (-1: never)

    // The backend's text comes after what failed and the file, in Norwegian.
    const QString error = ShowController::backend_error_text(
        QMediaPlayer::ResourceError, QDir(ROOT).filePath(QStringLiteral("a.mp4")),
        QStringLiteral("Could not open file"));
    const QString unreadable = QStringLiteral("Kunne ikke lese videofilen: Edderkopper");
    const QString resumed = ShowController::resumed_text(QStringLiteral("Edderkopper"));
    QTest::newRow("a passing error: the first try, 10 s later, plays")
        << QStringList{"100 error A Could not open file"} << 30 << QList<qint64>{10100}
        << QStringList{error, resumed} << qint64(10100);
    // Each wait twice the one before, five minutes at the most; the same error is logged once.
    QTest::newRow("a file that stays unreadable: tried again and again, never given up")
        << QStringList{"100 break a", "100 error A Could not open file"} << 1500
        << QList<qint64>{10100, 30100, 70100, 150100, 310100, 610100, 910100, 1210100}
        << QStringList{error, unreadable} << qint64(-1);
    QTest::newRow("mended while the tries wait: back at the next one")
        << QStringList{"100 break a", "100 error A Could not open file", "15000 mend a"} << 60
        << QList<qint64>{10100, 30100} << QStringList{error, unreadable, resumed}
        << qint64(30100);
    QTest::newRow("R in the error state tries at once")
        << QStringList{"100 error A Could not open file", "2000 key R"} << 10
        << QList<qint64>{2000} << QStringList{error, resumed} << qint64(2000);
    // A try whose first frame does not come within 10 s fails, quietly: same error.
    QTest::newRow("a try that brings no frame")
        << QStringList{"100 blank", "100 error A Could not open file", "30000 frames"} << 60
        << QList<qint64>{10100, 40350} << QStringList{error, resumed} << qint64(40350);
    // The watchdog's fourth stall within a minute: the error state, and then tries too.
    QTest::newRow("the stall watchdog's budget spent")
        << QStringList{"500 freeze A", "3000 freeze A", "5500 freeze A", "8000 freeze A"} << 40
        << QList<qint64>{2500, 5000, 7500, 20000}
        << QStringList{QStringLiteral("reload"), QStringLiteral("reload"),
                       QStringLiteral("reload"),
                       ShowController::stalled_text(QStringLiteral("Edderkopper")), resumed}
        << qint64(20000);
}

void TestShowController::error_state_lifts()
{
    QFETCH(QStringList, events);
    QFETCH(int, until_s);
    QFETCH(QList<qint64>, tries_ms);
    QFETCH(QStringList, logged);
    QFETCH(qint64, back_ms);

    _rig->make_one(QStringLiteral("250x40")); // 10 s
    _rig->start();
    int failures = 0, recoveries = 0;
    connect(_rig->show.get(), &ShowController::failed, this, [&failures] { ++failures; });
    connect(_rig->show.get(), &ShowController::recovered, this, [&] {
        ++recoveries;
        QVERIFY(!_rig->show->in_error());
        QCOMPARE(_rig->show->error_text(), QString());
    });
    _rig->script(events);
    _rig->clock.run_until(qint64(until_s) * 1000000);

    // The first open is the start (both decks); the stall watchdog's reloads count as tries.
    QList<qint64> tries = _rig->opens();
    tries.erase(tries.begin(), tries.begin() + 2);
    // Each try opens the scene on a deck; a one-scene show also opens its other deck then.
    tries.erase(std::unique(tries.begin(), tries.end()), tries.end());
    QCOMPARE(tries, tries_ms);
    // "reload": a stall recovered by the watchdog, wherever the picture stood.
    const QString reload = ShowController::recovered_text(QStringLiteral("Edderkopper"), 0)
                               .section(QLatin1String(" ved "), 0, 0);
    QStringList seen = _rig->logged;
    for (QString &line : seen) {
        if (line.startsWith(reload)) line = QStringLiteral("reload");
    }
    QCOMPARE(seen, logged);
    if (back_ms < 0) {
        QCOMPARE(_rig->show->phase(), ShowController::Phase::Error);
        QCOMPARE(recoveries, 0);
        return;
    }
    QCOMPARE(recoveries, 1);
    QCOMPARE(_rig->show->phase(), ShowController::Phase::Playing);
    // From its start, and on from there (on whichever deck the try opened it).
    QStringList back;
    for (const Rig::Shown &picture : std::as_const(_rig->shown)) {
        if (picture.at_ms >= back_ms && picture.at_ms <= back_ms + 80)
            back.append(QString::number(picture.at_ms) + QLatin1Char(':') + picture.clip +
                        QString::number(picture.frame));
    }
    QCOMPARE(back.join(QLatin1Char(' ')), QStringLiteral("%1:a0 %2:a1 %3:a2")
                                              .arg(back_ms)
                                              .arg(back_ms + 40)
                                              .arg(back_ms + 80));
    QCOMPARE(_rig->timeline(back_ms - 1, back_ms - 1), QString()); // nothing just before
    QVERIFY(failures >= 1);
}

void TestShowController::file_changed_while_it_plays_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("until_ms");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<QString>("clips"); // the clips on screen, pass by pass, from the start

    const QString label = QStringLiteral("Edderkopper");
    // The file is checked every second; the new version counts once it has stood still for
    // 2 s. The deck's open handle still reads the file that was renamed away: it plays on until
    // the new one, held on the other deck, takes over at the next seam.
    QTest::newRow("a new version renamed over the file")
        << QStringList{"1010 rename a.mp4 new"} << 6000
        << QStringList{ShowController::taken_up_text(label)} << "a new";
    // Written in place, the file the deck reads changes under it: the error screen, and once
    // the file stands still it is tried again; unreadable, then written again good.
    QTest::newRow("written in place, unreadable, then written again")
        << QStringList{"1010 write a.mp4 garbage", "6010 write a.mp4 good"} << 12000
        << QStringList{ShowController::changed_text(label),
                       QStringLiteral("Kunne ikke lese videofilen: Edderkopper"),
                       ShowController::resumed_text(label)}
        << "a good";
    QTest::newRow("a version renamed over it, then another")
        << QStringList{"1010 rename a.mp4 new", "5010 rename a.mp4 good"} << 10000
        << QStringList{ShowController::taken_up_text(label), ShowController::taken_up_text(label)}
        << "a new good";
}

void TestShowController::file_changed_while_it_plays()
{
    QFETCH(QStringList, events);
    QFETCH(int, until_ms);
    QFETCH(QStringList, logged);
    QFETCH(QString, clips);

    _rig->clips[QStringLiteral("new")] = FakeClip::frames(6, 40000);
    _rig->clips[QStringLiteral("good")] = FakeClip::frames(5, 40000);
    _rig->clips[QStringLiteral("garbage")].open_error =
        QStringLiteral("Kunne ikke lese videofilen: Edderkopper");
    _rig->make_one(QStringLiteral("4x40"));
    _rig->start();
    _rig->script(events);
    _rig->clock.run_until(qint64(until_ms) * 1000);
    QCOMPARE(_rig->logged, logged);
    QCOMPARE(_rig->show->phase(), ShowController::Phase::Playing);
    // Every pass of each version whole, the versions one after the other, never a mix.
    QStringList seen;
    QString clip;
    int expected = 0;
    for (const Rig::Shown &picture : std::as_const(_rig->shown)) {
        if (picture.clip != clip) {
            QCOMPARE(picture.frame, 0);
            // A version that changed under its deck is cut where the error screen came.
            if (!_rig->logged.contains(ShowController::changed_text(QStringLiteral("Edderkopper"))))
                QCOMPARE(expected, 0);
            expected = 0;
            clip = picture.clip;
            seen.append(clip);
        }
        QCOMPARE(picture.frame, expected);
        expected = (expected + 1) % _rig->clips.value(clip.size() == 1 ? clip + ".mp4" : clip)
                                          .count();
    }
    QCOMPARE(seen.join(QLatin1Char(' ')), clips);
}

QTEST_GUILESS_MAIN(TestShowController)
#include "tst_show_controller.moc"
