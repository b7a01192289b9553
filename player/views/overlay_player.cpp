#include "views/overlay_player.h"

#include "media/mediaprobe.h"
#include "playback/showcontroller.h"
#include "settings/root.h"
#include "views/overlaysurface.h"

#include <QCloseEvent>
#include <QTimer>
#include <QVideoSink>

#include <cmath>

namespace {

// One file, named by its full path in every error text.
ShowOptions file_options(const QString &path, bool endless)
{
    ShowOptions options;
    options.scenes = {SceneRecord{QString(), path, path}};
    options.endless = endless;
    options.name_file_in_errors = true;
    return options;
}

} // namespace

OverlayPlayer::OverlayPlayer(const QString &path, const SettingsRecord &record, QWidget *parent)
    : ShowWindow(path, record, file_options(root_path(record.video_file), true), parent),
      _ghost(new ShowController(file_options(root_path(record.ghost_file), false), this)),
      ghost_player(_ghost->player()), show_path(root_path(record.video_file)),
      ghost_path(root_path(record.ghost_file)), _gap(new QTimer(this))
{
    set_title(settings.show_title);
    ShowController *show = controller();
    _ghost->report_to(show);
    if (show->has_backend()) {
        _surface = new OverlaySurface(this);
        _surface->setCursor(Qt::BlankCursor);
        set_picture(_surface);
        // Both pictures take the road of the show window's: the controller's picture goes to
        // the surface's sink.
        connect(show, &ShowController::frame, _surface->videoSink(), &QVideoSink::setVideoFrame);
        connect(show, &ShowController::source_changed, _surface,
                [this, show] { _surface->set_show_stream(show->media().look()); });
        // Frames that arrive after a pass has ended would bring the last ghost back.
        connect(_ghost, &ShowController::frame, _surface, [this](const QVideoFrame &frame) {
            if (_ghost_pass) _surface->ghost_sink()->setVideoFrame(frame);
        });
        connect(_ghost, &ShowController::source_changed, _surface,
                [this] { _surface->set_ghost_stream(_ghost->media().look()); });
        // A picture that can't be shown right is an error of its file, never a wrong picture.
        connect(_surface, &OverlaySurface::unsupported, this,
                [this, show](const QString &format, bool ghost) {
                    show->fail(ShowController::unsupported_text(ghost ? ghost_path : show_path,
                                                                format));
                });
    }

    _gap->setSingleShot(true);
    _gap->setInterval(int(std::lround(settings.ghost_gap_seconds.to_real() * 1000.0)));
    connect(_gap, &QTimer::timeout, this, &OverlayPlayer::start_ghost);
    // The first pass waits one gap from the start of the show.
    connect(show, &ShowController::phase_changed, this, [this](ShowController::Phase phase) {
        if (phase == ShowController::Phase::Playing && !_ghost_pass && !_gap->isActive() &&
            !closing)
            _gap->start();
    });
    connect(show, &ShowController::failed, this, [this] {
        _gap->stop();
        _ghost_pass = false;
        if (_surface) _surface->clear_ghost();
    });
    // The show plays again: its ghost clip is made ready again, and the gap runs anew.
    connect(show, &ShowController::recovered, this, [this] { _ghost->select_scene(0, false); });
    connect(_ghost, &ShowController::pass_ended, this, &OverlayPlayer::end_ghost_pass);

    enable_keys({Key::Escape});
    show->select_scene(0, false);
    if (!show->in_error()) _ghost->select_scene(0, false);
}

void OverlayPlayer::start_ghost()
{
    if (closing || !error_text.isEmpty()) return;
    _ghost_pass = true;
    _ghost->start_pass();
}

void OverlayPlayer::end_ghost_pass()
{
    _ghost_pass = false;
    if (_surface) _surface->clear_ghost();
    if (!closing && error_text.isEmpty()) _gap->start();
}

void OverlayPlayer::closeEvent(QCloseEvent *event)
{
    _gap->stop();
    ShowWindow::closeEvent(event);
}
