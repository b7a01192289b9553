#include "launch.h"

#include "commandline.h"
#include "installation.h"
#include "livereport.h"
#include "media/mediabackend.h"
#include "reportfile.h"
#include "selftest.h"
#include "settings/root.h"
#include "settings/settings.h"
#include "statusfile.h"
#include "playback/showcontroller.h"
#include "settings/runtimelog.h"
#include "system/displaycheck.h"
#include "system/entry.h"
#include "system/lastwords.h"
#include "system/platform.h"
#include "system/showlock.h"
#include "system/stopsignals.h"
#include "views/spiderplayer.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

void print(std::FILE *stream, const QString &text)
{
    write_text(stream, text);
}

} // namespace

int run_launcher(int argc, char **argv)
{
    // Stop signals end the run the way Esc does, from here on.
    StopSignals::install();

    // 1. Command line.
    QStringList arguments = program_arguments(argc, argv);
    const QString program =
        arguments.isEmpty() ? QStringLiteral("Vorlune") : program_name(arguments.takeFirst());
    const ParseResult parsed = parse_command_line(arguments);
    if (parsed.outcome == ParseResult::Outcome::Help) {
        print(stdout, help_text(program));
        return 0;
    }
    if (parsed.outcome == ParseResult::Outcome::UsageError) {
        print(stderr, usage_line(program) +
                          QStringLiteral("\n%1: error: %2\n").arg(program, parsed.message));
        return 2;
    }
    const LaunchOptions &options = parsed.options;
    const bool self_test = options.self_test;
    std::optional<QString> report;
    if (options.report) report = QFileInfo(*options.report).absoluteFilePath();

    // 2. A self-test runs headless from the start.
    if (self_test) qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));

    // 3. Installation root.
    const QString root = installation_root();
    ROOT = root;
    // From here on an end that Qt makes (no display, the display gone) is said and logged.
    last_words::install(program, append_runtime_log);
    const bool frozen = is_frozen(root);
    const QString video = QDir(root).filePath(VIDEO);
    // A report never replaces the show video, nor is it its own snapshot.
    if (report) {
        const QString conflict = report_path_conflict(*report, video);
        if (!conflict.isEmpty()) {
            print(stderr,
                  usage_line(program) + QStringLiteral("\n%1: error: %2\n").arg(program, conflict));
            return 2;
        }
    }

    // 4. State folder: a fresh temporary one for a self-test, removed on every way out.
    std::unique_ptr<QTemporaryDir> temporary;
    QString state;
    if (self_test) {
        QString missing;
        const QString temp = temporary_folder(&missing);
        if (temp.isEmpty()) {
            print(stderr, QStringLiteral("Vorlune: the temporary folder %1 does not exist\n")
                              .arg(QDir::toNativeSeparators(missing)));
            return kStateFailureExit;
        }
        temporary = std::make_unique<QTemporaryDir>(
            QDir(temp).filePath(QStringLiteral("halloween-package-check-XXXXXX")));
        if (!temporary->isValid()) {
            print(stderr,
                  QStringLiteral("Vorlune: cannot create a temporary folder in %1: %2\n")
                      .arg(QDir::toNativeSeparators(QDir::tempPath()), temporary->errorString()));
            return kStateFailureExit;
        }
        state = temporary->path();
    } else {
        state = user_state_folder();
        if (!QDir().mkpath(state)) {
            print(stderr, QStringLiteral("Vorlune: cannot create state folder %1\n")
                              .arg(QDir::toNativeSeparators(state)));
            return kStateFailureExit;
        }
    }

    // 5. Pin the settings to the approved show, at every start.
    const QString settings_path = QDir(state).filePath(QStringLiteral("settings.json"));
    QString settings_error;
    if (!write_pinned_settings(settings_path, &settings_error)) {
        print(stderr, QStringLiteral("Vorlune: %1\n").arg(settings_error));
        return kStateFailureExit;
    }

    // Qt would abort without a display: said here, logged, and ended with its own code.
    if (!self_test) {
        const DisplayProblem display = display_problem();
        if (display.found()) last_words::no_display(display.english, display.norwegian);
    }

    // 6. The application sees no command-line option.
    int qt_argc = 1;
    char *qt_argv[] = {argc > 0 ? argv[0] : const_cast<char *>("Vorlune"), nullptr};
    quiet_media_backend();
    QApplication app(qt_argc, qt_argv);
    QApplication::setApplicationName(QStringLiteral("Vorlune"));
    StopSignals stop;
    // Until the show window exists, a stop signal closes what is on screen (a message box).
    const QMetaObject::Connection early =
        QObject::connect(&stop, &StopSignals::stop_requested, &app, &QApplication::closeAllWindows);

    // 7. The self-test's report record.
    std::unique_ptr<SelfTest> check;
    if (self_test) check = std::make_unique<SelfTest>(video, frozen, report);

    // 8. Video check.
    if (!QFileInfo(video).isFile()) {
        if (!self_test) {
            QMessageBox::critical(nullptr, QStringLiteral("Vorlune"),
                                  QString::fromUtf8("Fant ikke filmen. Pakk ut hele ZIP-filen på "
                                                    "nytt. Behold media- og _internal-mappene."));
            return 1;
        }
        check->record_error(QStringLiteral("Missing bundled video"));
    } else if (self_test) {
        check->check_integrity(QString::fromLatin1(VIDEO_SHA));
    }
    // Without a multimedia backend Qt would abort at the window's first media object: a
    // self-test reports it instead.
    if (self_test && !media_backend_available())
        check->record_error(no_media_backend_report_text());
    // A stop signal during the checks: the show ends before it starts, a self-test unpassed.
    if (StopSignals::requested()) {
        if (!self_test) return 0;
        check->record_error(QStringLiteral("Self-test interrupted"));
    }
    if (check && check->has_errors()) {
        check->write_report_if_asked();
        return 1;
    }

    // 9. One show per state folder.
    ShowLock lock(QDir(state).filePath(QStringLiteral("player.lock")));
    if (const auto code = take_for_show(lock, QStringLiteral("Vorlune"))) return *code;

    // 10. The show window.
    SpiderPlayer window(settings_path);

    // 11. Observers; a show (never a self-test) also keeps its heartbeat file.
    std::unique_ptr<LiveReport> live;
    std::unique_ptr<StatusFile> status;
    if (self_test) {
        check->attach(&window);
    } else {
        status = std::make_unique<StatusFile>(
            &window, QDir(state).filePath(QStringLiteral("status.json")));
        if (report) live = std::make_unique<LiveReport>(&window, *report, frozen);
    }

    // A stop signal ends the show as Esc does; a self-test ends unpassed, with its report.
    QObject::disconnect(early);
    QObject::connect(&stop, &StopSignals::stop_requested, &window, [&window, &check] {
        if (check) check->finish(QStringLiteral("Self-test interrupted"));
        window.close();
        QCoreApplication::exit(0);
    });
    // Every end of the event loop passes here, and so does the end of a Windows session: at a
    // logoff or shutdown a GUI program gets no console event but WM_QUERYENDSESSION, which Qt
    // turns into commitDataRequest (nothing ends there: the logoff may still be cancelled), and
    // then WM_ENDSESSION, which Qt turns into this signal, after which Windows ends the process
    // at once. So the show ends here the way Esc ends it: the window closes (the display is let
    // go), the heartbeat's last record ("CLOSED") is written, a self-test ends unpassed with its
    // report, the lock and a temporary state folder go.
    // A window still open here means the session ends under it: that is logged, and the
    // program ends with the code of a display gone.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app,
                     [&window, &check, &status, &lock, &temporary] {
                         const bool session_ends = !window.closing && !check;
                         if (check) check->finish(QStringLiteral("Self-test interrupted"));
                         if (session_ends) append_runtime_log(last_words::session_ended_text());
                         if (!window.closing) window.close();
                         if (status) status->finish();
                         lock.release();
                         if (temporary) temporary->remove();
                         if (session_ends) std::_Exit(last_words::kDisplayLostExit);
                     });
    // The display gone (Qt's xcb plugin would exit at once): the show closes, its heartbeat's
    // last record is written and the lock goes, without a call to the display.
    last_words::on_way_out([&window, &status, &lock] {
        window.controller()->close();
        if (status) status->finish();
        lock.release();
    });

    // 12. The deferred start.
    const bool windowed = options.windowed && !self_test;
    QTimer::singleShot(0, &window, [&window, windowed] {
        if (!windowed) {
            window.show_player();
            return;
        }
        window.preview(); // a normal 960 x 540 window wherever the window system puts it
    });

    // 13. The event loop; 14. the lock, the observers and a temporary state folder go with the
    // objects that hold them, on every way out.
    const int code = app.exec();
    last_words::clear_way_out();
    live.reset();
    status.reset(); // its last write came at aboutToQuit
    if (self_test) return check->exit_code();
    return code;
}

int launcher_main(int argc, char **argv)
{
    return run_guarded("Vorlune", run_launcher, argc, argv);
}
