// The loop's and the watchdog's decisions as tables, without decoding any video: the events a
// show sees (frames of the pass on screen, end-of-media reports, new passes) and what the policy
// answers; how early a seam starts its steps, from what they took.
#include "playback/looppolicy.h"
#include "playback/seamtiming.h"
#include "playback/sourcewatch.h"
#include "playback/stallwatchdog.h"

#include <QTest>

class TestLoopPolicy : public QObject
{
    Q_OBJECT

private slots:
    void loop_decisions_data();
    void loop_decisions();
    void jump_targets_data();
    void jump_targets();
    void watchdog_limits_data();
    void watchdog_limits();
    void recovery_budget();
    void seam_leads_data();
    void seam_leads();
    void source_watch_data();
    void source_watch();
};

// Events: "fN" a frame starting at N ms that lasts 40 ms ("fN:D" D ms), "e" an end-of-media
// report, "n" a new pass begins (the other deck went on screen, or the operator jumped).
// Actions: "E" the pass is over, "." nothing; one per event. The nominal frame is 40 ms.
void TestLoopPolicy::loop_decisions_data()
{
    QTest::addColumn<qint64>("length_ms"); // 0: unknown
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("actions");

    QTest::newRow("a pass ends at its last frame")
        << qint64(200) << "f0 f40 f80 f120 f160 n f0 f40 f80 f120 f160" << "....E.....E";
    QTest::newRow("end of media is the fallback") << qint64(200) << "f0 f40 f80 e n f0" << "...E..";
    QTest::newRow("an end after the last frame adds nothing")
        << qint64(200) << "f120 f160 e e n f0" << ".E....";
    QTest::newRow("a pass is ended once, however the frames come")
        << qint64(200) << "f160 f160 e" << "E..";
    QTest::newRow("passes that bring no frame stop being ended after two")
        << qint64(200) << "f160 n e n e n e n e" << "E.E.E....";
    QTest::newRow("a frame makes them count again")
        << qint64(200) << "f160 n e n e n f0 e n e n e n e" << "E.E.E..E.E.E..";
    QTest::newRow("unknown length: the first end teaches it")
        << qint64(0) << "f0 f40 f80 f120 f160 e n f0 f40 f80 f120 f160" << ".....E.....E";
    QTest::newRow("a jump starts a new pass: its last frame ends it")
        << qint64(200) << "f0 f40 n f120 f160" << "....E";
    QTest::newRow("a jump after the end was decided lets the pass end again")
        << qint64(200) << "f160 n f120 f160" << "E..E";
    QTest::newRow("a frame held for 3 s before the last is not the last")
        << qint64(3160) << "f0 f40 f80:3000 f3080 f3120" << "....E";
    QTest::newRow("a long last frame is the last") << qint64(3120) << "f80 f120:3000"
                                                   << ".E";
    QTest::newRow("a last frame within half a frame of the stated length")
        << qint64(215) << "f120 f160" << ".E";
}

void TestLoopPolicy::loop_decisions()
{
    QFETCH(qint64, length_ms);
    QFETCH(QString, events);
    QFETCH(QString, actions);

    LoopPolicy policy;
    policy.reset(length_ms * 1000, 40000);
    QString seen;
    for (const QString &event : events.split(QLatin1Char(' '))) {
        LoopPolicy::Action action = LoopPolicy::Action::None;
        if (event == QLatin1String("e")) {
            action = policy.end_of_media();
        } else if (event == QLatin1String("n")) {
            policy.started();
        } else {
            const QStringList times = event.mid(1).split(QLatin1Char(':'));
            const qint64 start = times.at(0).toLongLong() * 1000;
            const qint64 lasts = times.size() > 1 ? times.at(1).toLongLong() * 1000 : 40000;
            action = policy.frame(start, start + lasts);
        }
        seen += action == LoopPolicy::Action::EndPass ? QLatin1Char('E') : QLatin1Char('.');
    }
    QCOMPARE(seen, actions);
}

// Where a jump lands: never before the start, the start past the last frame.
void TestLoopPolicy::jump_targets_data()
{
    QTest::addColumn<qint64>("length_ms"); // 0: unknown
    QTest::addColumn<qint64>("target_ms");
    QTest::addColumn<qint64>("lands_ms");

    QTest::newRow("inside") << qint64(60000) << qint64(14000) << qint64(14000);
    QTest::newRow("the last frame itself") << qint64(60000) << qint64(59960) << qint64(59960);
    QTest::newRow("past the last frame's start") << qint64(60000) << qint64(59961) << qint64(0);
    QTest::newRow("at the end") << qint64(60000) << qint64(60000) << qint64(0);
    QTest::newRow("beyond the end") << qint64(60000) << qint64(90000) << qint64(0);
    QTest::newRow("before the start") << qint64(60000) << qint64(-5) << qint64(0);
    QTest::newRow("unknown length: as asked") << qint64(0) << qint64(90000) << qint64(90000);
}

void TestLoopPolicy::jump_targets()
{
    QFETCH(qint64, length_ms);
    QFETCH(qint64, target_ms);
    QFETCH(qint64, lands_ms);
    LoopPolicy policy;
    policy.reset(length_ms * 1000);
    QCOMPARE(policy.jump_target(target_ms, 40000), lands_ms);
}

// Steps: "start T" / "resume T" (frames expected from T, after a load or jump / after a
// pause), "frame T D" (a frame at T that stays D ms), "stop". Then whether it has stalled at
// the given moments.
void TestLoopPolicy::watchdog_limits_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<qint64>>("quiet_at");
    QTest::addColumn<QList<qint64>>("stalled_at");

    QTest::newRow("25 fps: the floor of two seconds")
        << "start 0;frame 100 40" << QList<qint64>{2100} << QList<qint64>{2101};
    QTest::newRow("a slide show with 10-second frames is no stall")
        << "start 0;frame 100 10000" << QList<qint64>{15000, 20100} << QList<qint64>{20101};
    QTest::newRow("rate 0.1: 400 ms frames, still the floor")
        << "start 0;frame 0 400" << QList<qint64>{2000} << QList<qint64>{2001};
    QTest::newRow("the first frame after a load may take ten seconds")
        << "start 0" << QList<qint64>{10000} << QList<qint64>{10001};
    QTest::newRow("a jump waits for its first frame again")
        << "start 0;frame 100 40;start 5000" << QList<qint64>{7101, 15000}
        << QList<qint64>{15001};
    QTest::newRow("paused by the operator: never")
        << "start 0;frame 100 40;stop" << QList<qint64>{2101, 600000} << QList<qint64>{};
    QTest::newRow("resumed after a pause: counted from the resume")
        << "start 0;frame 100 40;stop;resume 60000" << QList<qint64>{62000}
        << QList<qint64>{62001};
}

void TestLoopPolicy::watchdog_limits()
{
    QFETCH(QString, steps);
    QFETCH(QList<qint64>, quiet_at);
    QFETCH(QList<qint64>, stalled_at);

    StallWatchdog watchdog;
    for (const QString &step : steps.split(QLatin1Char(';'))) {
        const QStringList words = step.split(QLatin1Char(' '));
        if (words[0] == QLatin1String("start"))
            watchdog.start(words[1].toLongLong(), true);
        else if (words[0] == QLatin1String("resume"))
            watchdog.start(words[1].toLongLong(), false);
        else if (words[0] == QLatin1String("frame"))
            watchdog.frame(words[1].toLongLong(), words[2].toLongLong());
        else
            watchdog.stop();
    }
    for (qint64 at : quiet_at)
        QVERIFY2(!watchdog.stalled(at), qPrintable(QStringLiteral("stalled at %1").arg(at)));
    for (qint64 at : stalled_at)
        QVERIFY2(watchdog.stalled(at), qPrintable(QStringLiteral("quiet at %1").arg(at)));
}

void TestLoopPolicy::recovery_budget()
{
    RecoveryBudget budget;
    QVERIFY(budget.spend(0));
    QVERIFY(budget.spend(10000));
    QVERIFY(budget.spend(20000));
    QVERIFY(!budget.spend(59999)); // three within a minute: the fourth is refused
    QVERIFY(budget.spend(60000));  // the first has left the minute
    QVERIFY(!budget.spend(61000));
    QCOMPARE(budget.total(), 4);
}

// What the seam's steps took (µs, oldest first) and how early the next one starts, for a frame
// of `frame_us`: the median of the last nine, at most a quarter frame and 10 ms, never below 0.
void TestLoopPolicy::seam_leads_data()
{
    QTest::addColumn<QList<qint64>>("took_us");
    QTest::addColumn<qint64>("frame_us");
    QTest::addColumn<qint64>("lead_us");

    using L = QList<qint64>;
    QTest::newRow("nothing measured yet") << L{} << qint64(40000) << qint64(0);
    QTest::newRow("one figure") << L{2500} << qint64(40000) << qint64(2500);
    QTest::newRow("the median, not the mean") << L{2000, 30000, 2400, 2200, 2600} << qint64(40000)
                                              << qint64(2400);
    QTest::newRow("an even count takes the upper middle") << L{1000, 2000, 3000, 4000} << qint64(40000)
                                                          << qint64(3000);
    QTest::newRow("only the last nine count")
        << L{9000, 9000, 9000, 9000, 9000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}
        << qint64(40000) << qint64(1000);
    QTest::newRow("a quarter frame at most (60 fps)") << L{6000, 7000, 8000} << qint64(16667)
                                                       << qint64(4166);
    QTest::newRow("10 ms at most (a slow frame)") << L{20000, 25000, 30000} << qint64(1000000)
                                                  << qint64(10000);
    QTest::newRow("a negative figure counts as none") << L{-5000} << qint64(40000) << qint64(0);
    QTest::newRow("no frame time, no lead") << L{3000} << qint64(0) << qint64(0);
}

void TestLoopPolicy::seam_leads()
{
    QFETCH(QList<qint64>, took_us);
    QFETCH(qint64, frame_us);
    QFETCH(qint64, lead_us);
    // The swap's and the play's figures are kept apart.
    SeamTiming swaps;
    SeamTiming plays;
    for (const qint64 us : took_us) {
        swaps.swap_took(us);
        plays.play_took(us);
        plays.swap_took(us + 50000);
    }
    QCOMPARE(swaps.swap_lead_us(frame_us), lead_us);
    QCOMPARE(swaps.play_lead_us(frame_us), qint64(0));
    QCOMPARE(plays.play_lead_us(frame_us), lead_us);
}

// The file on screen checked once a second: "T same" (as opened), "T write" (written in place:
// another size or time, the same file), "T rename" (another file renamed over it), "T gone"
// (no file). Verdicts: S same, I in place, R replaced, W whole again (told once a change).
void TestLoopPolicy::source_watch_data()
{
    QTest::addColumn<QString>("checks");
    QTest::addColumn<QString>("verdicts");

    QTest::newRow("unchanged") << "0 same;1000 same;2000 same" << "SSS";
    QTest::newRow("renamed over: whole once it stood still for 2 s")
        << "0 rename;1000 rename;2000 rename;3000 rename" << "RRWR";
    QTest::newRow("written in place as a copy goes on: whole 2 s after the last write")
        << "0 write1;1000 write2;2000 write3;3000 write3;4000 write3;5000 write3" << "IIIIWI";
    QTest::newRow("gone: never whole, until a file is there again")
        << "0 gone;1000 gone;2000 gone;3000 gone;4000 rename;6000 rename" << "RRRRRW";
    QTest::newRow("back as it was: nothing changed after all")
        << "0 write1;1000 same;2000 write1;4000 write1" << "ISIW";
}

void TestLoopPolicy::source_watch()
{
    QFETCH(QString, checks);
    QFETCH(QString, verdicts);

    FileStamp opened;
    opened.exists = true;
    opened.device = 1;
    opened.file = 7;
    opened.size = 1000;
    opened.modified_ns = 5;
    SourceWatch watch;
    QString seen;
    for (const QString &check : checks.split(QLatin1Char(';'))) {
        const QStringList words = check.split(QLatin1Char(' '));
        FileStamp now = opened;
        const QString &what = words.at(1);
        if (what.startsWith(QLatin1String("write"))) {
            now.size += what.mid(5).toInt(); // each write another size
            now.modified_ns += 1;
        } else if (what == QLatin1String("rename")) {
            now.file = 8;
        } else if (what == QLatin1String("gone")) {
            now = FileStamp();
        }
        switch (watch.check(words.at(0).toLongLong(), opened, now)) {
        case SourceWatch::Verdict::Same:
            seen += QLatin1Char('S');
            break;
        case SourceWatch::Verdict::InPlace:
            seen += QLatin1Char('I');
            break;
        case SourceWatch::Verdict::Replaced:
            seen += QLatin1Char('R');
            break;
        case SourceWatch::Verdict::Settled:
            seen += QLatin1Char('W');
            break;
        }
    }
    QCOMPARE(seen, verdicts);
}

QTEST_APPLESS_MAIN(TestLoopPolicy)
#include "tst_loop_policy.moc"
