// The built edderkopper_avspiller, run from a folder of its own on an Xvfb with a window manager:
// playlist and default show, single instance, the windowed start, overlay mode, and the
// settings file left untouched.
#include "settings/settings.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

using testsupport::read_file;

namespace {

const QSize kScreen(1280, 720);

bool wait_for(const std::function<bool()> &condition, int timeout_ms = 60000)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > timeout_ms) return false;
        QThread::msleep(100);
    }
    return true;
}

bool write_file(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The process id that a QLockFile file names (0 when there is none).
qint64 lock_owner(const QString &lock)
{
    if (!QFileInfo(lock).isFile()) return 0;
    return read_file(lock).split('\n').first().toLongLong();
}

} // namespace

class TestStandalone : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _top;
    testsupport::XvfbServer _xvfb;

    // A player root: a folder holding a copy of the built executable and its own plugins.
    QString make_root(const QString &name)
    {
        const QString root = _top.filePath(name + QStringLiteral("/App"));
        QDir().mkpath(root);
        const QString program = QDir(root).filePath(QStringLiteral("edderkopper_avspiller"));
        if (!QFileInfo::exists(program)) {
            QFile::copy(testsupport::player_executable(), program);
            testsupport::copy_own_plugins(root);
        }
        return root;
    }

    void start(QProcess &process, const QString &root, const QStringList &arguments = {},
               const QProcessEnvironment &environment = {})
    {
        process.setProcessEnvironment(environment.isEmpty() ? this->environment() : environment);
        process.setWorkingDirectory(_top.path()); // ROOT must not depend on it
        process.start(QDir(root).filePath(QStringLiteral("edderkopper_avspiller")), arguments);
        process.waitForStarted(30000);
    }

    QProcessEnvironment environment() const
    {
        return _xvfb.environment(QProcessEnvironment::systemEnvironment());
    }

    // A root with the default video, started headless; returns once the player holds the lock
    // (false when it ended before).
    bool start_offscreen(QProcess &process, const QString &root)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessChannelMode(QProcess::SeparateChannels);
        start(process, root, {}, env);
        const QString lock = QDir(root).filePath(QStringLiteral("player.lock"));
        const auto holds = [&] {
            return process.state() == QProcess::Running && process.processId() > 0 &&
                   lock_owner(lock) == process.processId();
        };
        QElapsedTimer waited;
        waited.start();
        while (!holds() && waited.elapsed() < 60000)
            if (process.waitForFinished(100)) return false;
        return holds();
    }

    QString xdotool(const QStringList &arguments) const
    {
        const testsupport::RunResult result = _xvfb.client(QStringLiteral("xdotool"), arguments);
        return result.exit_code == 0 ? QString::fromUtf8(result.out).trimmed() : QString();
    }

    // The visible window of the process, once it has one.
    QString window_of(const QProcess &process) const
    {
        QString window;
        wait_for([&] {
            window = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--pid"), QString::number(process.processId())})
                         .section(QLatin1Char('\n'), 0, 0);
            return !window.isEmpty() || process.state() != QProcess::Running;
        });
        return window;
    }

    QString title_of(const QString &window) const
    {
        return xdotool({QStringLiteral("getwindowname"), window});
    }

    QSize size_of(const QString &window) const
    {
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)"))
                .match(xdotool({QStringLiteral("getwindowgeometry"), window}));
        return match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt())
                                : QSize();
    }

    // Esc to the window; the process must then end with code 0 and leave no lock behind.
    void close_with_escape(QProcess &process, const QString &window, const QString &root)
    {
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY2(process.waitForFinished(30000), process.readAllStandardError().constData());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(QDir(root).filePath(QStringLiteral("player.lock"))));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_top.isValid());
        QVERIFY(QFileInfo(testsupport::player_executable()).isExecutable());
        QVERIFY(_xvfb.start(kScreen, true));
    }

    void init() { QVERIFY(_xvfb.keep_window_manager()); }

    void playlist_plays_in_turn_and_starts_over()
    {
        const QString root = make_root(QStringLiteral("playlist"));
        for (const char *name : {"a.mp4", "b.mp4", "c.mp4"})
            QVERIFY(testsupport::make_clip(QDir(root).filePath(QLatin1String(name)), 2.0));
        // Not in the form the player writes, and with a key it would drop: any write shows.
        const QByteArray settings = R"({"mode": "playlist", "extra": 1, "playlist": [
            {"title": "A", "file": "a.mp4"}, {"title": "B", "file": "b.mp4"},
            {"title": "C", "file": "c.mp4"}]})";
        const QString settings_path = QDir(root).filePath(QStringLiteral("settings.json"));
        QVERIFY(write_file(settings_path, settings));

        QProcess player;
        start(player, root);
        const QString window = window_of(player);
        QVERIFY(!window.isEmpty());
        QStringList titles;
        wait_for([&] {
            const QString title = title_of(window);
            if (!title.isEmpty() && (titles.isEmpty() || titles.last() != title))
                titles.append(title);
            return titles.size() >= 4;
        });
        const QString prefix = QString::fromUtf8("Halloween · ");
        QCOMPARE(titles, QStringList({prefix + "A", prefix + "B", prefix + "C", prefix + "A"}));
        QCOMPARE(read_file(settings_path), settings);
        QVERIFY(!QFileInfo::exists(QDir(root).filePath(QStringLiteral("runtime.log"))));
        close_with_escape(player, window, root);
        QCOMPARE(read_file(settings_path), settings);
    }

    void default_show_without_settings_data()
    {
        QTest::addColumn<bool>("video_present");
        QTest::addColumn<QString>("title");
        QTest::newRow("default video") << true << QString::fromUtf8("Halloween · Edderkopper");
        QTest::newRow("default video missing")
            << false << QString::fromUtf8("Halloween · edderkopper og spøkelser");
    }

    void default_show_without_settings()
    {
        QFETCH(bool, video_present);
        QFETCH(QString, title);
        const QString root = make_root(QString::fromLatin1(QTest::currentDataTag()));
        if (video_present) QVERIFY(testsupport::make_clip(QDir(root).filePath(DEFAULT_VIDEO), 1.0));
        const QString log = QDir(root).filePath(QStringLiteral("runtime.log"));

        QProcess player;
        start(player, root);
        const QString window = window_of(player);
        QVERIFY(!window.isEmpty());
        QVERIFY(wait_for([&] { return title_of(window) == title; }));
        if (!video_present) {
            QVERIFY(wait_for([&] { return QFileInfo::exists(log); }));
            QVERIFY2(read_file(log).endsWith("Fant ikke videofilen: Edderkopper\n"),
                     read_file(log).constData());
        } else {
            QVERIFY(!QFileInfo::exists(log));
        }
        QCOMPARE(player.state(), QProcess::Running); // the error state is no crash
        // The toolkit names the window's class after the application.
        const testsupport::RunResult wm_class = _xvfb.client(
            QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_CLASS")});
        QVERIFY2(wm_class.out.trimmed().endsWith(", \"Tressil\""), wm_class.out.constData());
        QVERIFY2(wait_for([&] { return size_of(window) == kScreen; }),
                 qPrintable(QStringLiteral("not full screen: %1x%2")
                                .arg(size_of(window).width())
                                .arg(size_of(window).height())));
        close_with_escape(player, window, root);
        QVERIFY(!QFileInfo::exists(QDir(root).filePath(QStringLiteral("settings.json"))));
    }

    void second_start_exits_at_once()
    {
        const QString root = make_root(QStringLiteral("single"));
        QVERIFY(testsupport::make_clip(QDir(root).filePath(DEFAULT_VIDEO), 1.0));
        QProcess first;
        start(first, root);
        const QString window = window_of(first);
        QVERIFY(!window.isEmpty());

        const testsupport::RunResult second = testsupport::run(
            QDir(root).filePath(QStringLiteral("edderkopper_avspiller")), {}, environment(), 30000);
        QVERIFY2(second.finished, "the second start kept running");
        QCOMPARE(second.exit_code, 0);
        QCOMPARE(first.state(), QProcess::Running);
        QCOMPARE(window_of(first), window);
        close_with_escape(first, window, root);
    }

    void lock_left_behind_data()
    {
        QTest::addColumn<QString>("leftover");
        QTest::newRow("empty file, an hour old") << "empty";
        QTest::newRow("hello world") << "hello";
        QTest::newRow("lock naming another host") << "other host";
        QTest::newRow("empty folder") << "folder";
    }

    // A player.lock that no running show holds is taken over.
    void lock_left_behind()
    {
        QFETCH(QString, leftover);
        const QString root =
            make_root(QStringLiteral("leftover ") + QLatin1String(QTest::currentDataTag()));
        QVERIFY(testsupport::make_clip(QDir(root).filePath(DEFAULT_VIDEO), 1.0));
        const QString lock = QDir(root).filePath(QStringLiteral("player.lock"));
        if (leftover == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(lock));
        } else {
            const QByteArray content =
                leftover == QLatin1String("hello") ? QByteArray("hello world")
                : leftover == QLatin1String("other host")
                    ? QByteArray::number(QCoreApplication::applicationPid()) +
                          "\nTressil\nold-name-of-this-pc\n"
                    : QByteArray();
            QVERIFY(write_file(lock, content));
            QFile file(lock);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                     QFileDevice::FileModificationTime));
        }

        QProcess player;
        QVERIFY2(start_offscreen(player, root), player.readAllStandardError().constData());
        QVERIFY(QFileInfo(lock).isFile());
        player.terminate();
        QVERIFY(player.waitForFinished(30000));
    }

    // A folder with files in it where the lock belongs is left alone and reported: exit code 3.
    void lock_in_the_way()
    {
        const QString root = make_root(QStringLiteral("in-the-way"));
        const QString lock = QDir(root).filePath(QStringLiteral("player.lock"));
        QVERIFY(QDir().mkpath(lock));
        QVERIFY(write_file(QDir(lock).filePath(QStringLiteral("keep.txt")), "keep"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        const testsupport::RunResult result = testsupport::run(
            QDir(root).filePath(QStringLiteral("edderkopper_avspiller")), {}, env, 30000);
        QVERIFY2(result.finished, "the player did not end by itself");
        QCOMPARE(result.exit_code, 3);
        QVERIFY2(result.err.contains(QDir::toNativeSeparators(lock).toUtf8()),
                 result.err.constData());
        QCOMPARE(read_file(QDir(lock).filePath(QStringLiteral("keep.txt"))), QByteArray("keep"));
    }

    void signals_end_the_show_data()
    {
#ifdef Q_OS_UNIX
        QTest::addColumn<int>("signal_number");
        QTest::addColumn<QString>("mode");
        QTest::newRow("SIGTERM") << int(SIGTERM) << "playlist";
        QTest::newRow("SIGINT") << int(SIGINT) << "playlist";
        QTest::newRow("SIGTERM, overlay window") << int(SIGTERM) << "continuous_overlay";
#endif
    }

    // A stop signal ends the player as Esc does: exit code 0, and the lock is gone.
    void signals_end_the_show()
    {
#ifdef Q_OS_UNIX
        QFETCH(int, signal_number);
        QFETCH(QString, mode);
        const QString root =
            make_root(QStringLiteral("signals ") + QLatin1String(QTest::currentDataTag()));
        QVERIFY(testsupport::make_clip(QDir(root).filePath(DEFAULT_VIDEO), 1.0));
        QVERIFY(write_file(QDir(root).filePath(QStringLiteral("settings.json")),
                           "{\"mode\": \"" + mode.toUtf8() + "\", \"ghost_file\": \"" +
                               DEFAULT_VIDEO.toUtf8() + "\"}"));
        QProcess player;
        QVERIFY2(start_offscreen(player, root), player.readAllStandardError().constData());
        QCOMPARE(::kill(pid_t(player.processId()), signal_number), 0);
        QVERIFY2(player.waitForFinished(30000), "the player did not end");
        QCOMPARE(player.exitStatus(), QProcess::NormalExit);
        QCOMPARE(player.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(QDir(root).filePath(QStringLiteral("player.lock"))));
#else
        QSKIP("signals are Unix things");
#endif
    }

    void windowed_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("display_in_arguments");
        QTest::addColumn<QSize>("size");
        const QSize windowed(960, 540);
        QTest::newRow("--windowed") << QStringList{"--windowed"} << false << windowed;
        QTest::newRow("after another option")
            << QStringList{"--foo", "--windowed"} << false << windowed;
        QTest::newRow("before another option")
            << QStringList{"--windowed", "bar"} << false << windowed;
        // The display reaches the toolkit only through the arguments.
        QTest::newRow("with a toolkit option")
            << QStringList{"-display", _xvfb.display(), "--windowed"} << true << windowed;
        QTest::newRow("--windowed=yes is not it")
            << QStringList{"--windowed=yes"} << false << kScreen;
        QTest::newRow("no arguments") << QStringList{} << false << kScreen;
    }

    void windowed()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, display_in_arguments);
        QFETCH(QSize, size);
        const QString root = make_root(QStringLiteral("windowed"));
        QVERIFY(testsupport::make_clip(QDir(root).filePath(DEFAULT_VIDEO), 1.0));
        QProcessEnvironment environment = this->environment();
        if (display_in_arguments) environment.remove(QStringLiteral("DISPLAY"));

        QProcess player;
        start(player, root, arguments, environment);
        const QString window = window_of(player);
        QVERIFY2(!window.isEmpty(), player.readAllStandardError().constData());
        QVERIFY(wait_for([&] { return size_of(window) == size; }));
        QCOMPARE(title_of(window), QString::fromUtf8("Halloween · Edderkopper"));
        close_with_escape(player, window, root);
    }

    void overlay_mode()
    {
        const QString root = make_root(QStringLiteral("overlay"));
        QVERIFY(testsupport::make_clip(QDir(root).filePath(QStringLiteral("show.mp4")), 1.0));
        QVERIFY(testsupport::make_clip(QDir(root).filePath(QStringLiteral("ghost.mp4")), 1.0));
        const QByteArray settings =
            R"({"mode": "continuous_overlay", "video_file": "show.mp4", "ghost_file": "ghost.mp4",
                "ghost_gap_seconds": 1, "show_title": "Overlegg", "extra": true})";
        const QString settings_path = QDir(root).filePath(QStringLiteral("settings.json"));
        QVERIFY(write_file(settings_path, settings));

        QProcess player;
        start(player, root);
        const QString window = window_of(player);
        QVERIFY(!window.isEmpty());
        QVERIFY(wait_for([&] { return size_of(window) == kScreen; }));
        QCOMPARE(title_of(window), QString::fromUtf8("Halloween · Overlegg"));
        QCOMPARE(player.state(), QProcess::Running);
        QVERIFY(!QFileInfo::exists(QDir(root).filePath(QStringLiteral("runtime.log"))));
        close_with_escape(player, window, root);
        QCOMPARE(read_file(settings_path), settings);
    }
};

QTEST_GUILESS_MAIN(TestStandalone)
#include "tst_standalone.moc"
