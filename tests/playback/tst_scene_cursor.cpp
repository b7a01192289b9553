// Where the operator's keys lead, as a table, without any player: ghost-entry jumps in a
// precomposed show, scenes of a playlist, and the wrap at either end.
#include "playback/scenecursor.h"

#include <QTest>

Q_DECLARE_METATYPE(SceneCursor::Move)

namespace {

// "p12345" a position, "s2" a scene, "-" nothing.
SceneCursor::Move move(const QString &text)
{
    if (text.startsWith(QLatin1Char('p'))) return SceneCursor::Move::position(text.mid(1).toLongLong());
    if (text.startsWith(QLatin1Char('s'))) return SceneCursor::Move::to_scene(text.mid(1).toInt());
    return SceneCursor::Move::none();
}

QString text_of(const SceneCursor::Move &move)
{
    switch (move.kind) {
    case SceneCursor::Move::Kind::Position:
        return QStringLiteral("p%1").arg(move.position_ms);
    case SceneCursor::Move::Kind::Scene:
        return QStringLiteral("s%1").arg(move.scene);
    case SceneCursor::Move::Kind::None:
        break;
    }
    return QStringLiteral("-");
}

} // namespace

class TestSceneCursor : public QObject
{
    Q_OBJECT

private slots:
    void keys_data();
    void keys();
    void wrap_data();
    void wrap();
    void entries_round_half_to_even();
};

// A cursor (scene count, precomposed or not, entries), the scene on screen and the position,
// a key ("N", "P", "1", "2", "3") and where it leads.
void TestSceneCursor::keys_data()
{
    QTest::addColumn<int>("scenes");
    QTest::addColumn<bool>("precomposed");
    QTest::addColumn<QList<qint64>>("entries");
    QTest::addColumn<int>("on_screen");
    QTest::addColumn<qint64>("position_ms");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("leads_to");

    const QList<qint64> ghosts{10000, 30000, 50000};
    QTest::newRow("N from the start: the first entry") << 1 << true << ghosts << 0 << qint64(0) << "N" << "p10000";
    QTest::newRow("N just past an entry steps over it") << 1 << true << ghosts << 0 << qint64(10050) << "N" << "p30000";
    QTest::newRow("P just past an entry: none below, the last") << 1 << true << ghosts << 0 << qint64(10050) << "P" << "p50000";
    QTest::newRow("P clearly past an entry: that entry") << 1 << true << ghosts << 0 << qint64(10150) << "P" << "p10000";
    QTest::newRow("N past the last entry: the first") << 1 << true << ghosts << 0 << qint64(55000) << "N" << "p10000";
    QTest::newRow("P between entries") << 1 << true << ghosts << 0 << qint64(45000) << "P" << "p30000";
    QTest::newRow("1: the start") << 1 << true << ghosts << 0 << qint64(45000) << "1" << "p0";
    QTest::newRow("2: the first entry") << 1 << true << ghosts << 0 << qint64(45000) << "2" << "p10000";
    QTest::newRow("3 does nothing in a precomposed show") << 1 << true << ghosts << 0 << qint64(0) << "3" << "-";
    QTest::newRow("one entry: N and P both go to it") << 1 << true << QList<qint64>{20000} << 0 << qint64(20000) << "P" << "p20000";

    QTest::newRow("playlist N: the next scene") << 3 << false << ghosts << 1 << qint64(5000) << "N" << "s2";
    QTest::newRow("playlist N after the last: the first") << 3 << false << ghosts << 2 << qint64(0) << "N" << "s0";
    QTest::newRow("playlist P before the first: the last") << 3 << false << ghosts << 0 << qint64(0) << "P" << "s2";
    QTest::newRow("playlist 3: the third scene") << 3 << false << ghosts << 0 << qint64(0) << "3" << "s2";
    QTest::newRow("playlist of two, 3: nothing") << 2 << false << ghosts << 0 << qint64(0) << "3" << "-";
    QTest::newRow("one-scene playlist N: that scene again") << 1 << false << ghosts << 0 << qint64(0) << "N" << "s0";
}

void TestSceneCursor::keys()
{
    QFETCH(int, scenes);
    QFETCH(bool, precomposed);
    QFETCH(QList<qint64>, entries);
    QFETCH(int, on_screen);
    QFETCH(qint64, position_ms);
    QFETCH(QString, key);
    QFETCH(QString, leads_to);

    SceneCursor cursor(scenes, precomposed, entries);
    cursor.set_index(on_screen);
    SceneCursor::Move seen;
    if (key == QLatin1String("N"))
        seen = cursor.next(position_ms);
    else if (key == QLatin1String("P"))
        seen = cursor.previous(position_ms);
    else
        seen = cursor.number(key.toInt() - 1);
    QCOMPARE(text_of(seen), text_of(move(leads_to)));
    QCOMPARE(cursor.index(), on_screen); // asking never moves the cursor
}

void TestSceneCursor::wrap_data()
{
    QTest::addColumn<int>("scenes");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("wrapped");
    QTest::addColumn<int>("following");

    QTest::newRow("inside") << 3 << 1 << 1 << 2;
    QTest::newRow("-1 is the last") << 3 << -1 << 2 << 0;
    QTest::newRow("one past the last is the first") << 3 << 3 << 0 << 1;
    QTest::newRow("far below") << 3 << -7 << 2 << 0;
    QTest::newRow("one scene") << 1 << 5 << 0 << 0;
}

void TestSceneCursor::wrap()
{
    QFETCH(int, scenes);
    QFETCH(int, index);
    QFETCH(int, wrapped);
    QFETCH(int, following);
    SceneCursor cursor(scenes, false, {});
    QCOMPARE(cursor.wrapped(index), wrapped);
    cursor.set_index(index);
    QCOMPARE(cursor.index(), wrapped);
    QCOMPARE(cursor.following(), following);
}

void TestSceneCursor::entries_round_half_to_even()
{
    // 0.5, 1.5 and 2.5 ms exactly: to the even neighbour.
    QCOMPARE(SceneCursor::entries_ms({10.0, 0.0005, 0.0015, 0.0025, 30.5}),
             (QList<qint64>{10000, 0, 2, 2, 30500}));
}

QTEST_APPLESS_MAIN(TestSceneCursor)
#include "tst_scene_cursor.moc"
