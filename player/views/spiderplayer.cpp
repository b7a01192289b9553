#include "views/spiderplayer.h"

#include "media/mediaprobe.h"
#include "playback/showcontroller.h"
#include "settings/root.h"

#include <QVideoSink>

namespace {

// " · 1.5×" for any rate but 1; the number as C's %g prints it.
QString rate_suffix(double rate)
{
    if (rate == 1.0) return QString();
    return QString::fromUtf8(" · ") + QString::asprintf("%g", rate) + QChar(0x00D7);
}

QString settings_file(const QString &path)
{
    return path.isEmpty() ? root_path(QStringLiteral("settings.json")) : path;
}

} // namespace

SpiderPlayer::SpiderPlayer(const QString &path, QWidget *parent)
    : SpiderPlayer(settings_file(path), settings_from(settings_file(path)), parent)
{
}

SpiderPlayer::SpiderPlayer(const QString &path, const SettingsRecord &record, QWidget *parent)
    : ShowWindow(path, record, show_options(record), parent),
      _phase(ShowController::phase_text(controller()->phase())), phase(_phase),
      video(_video), scenes(controller()->scenes()), scene_index(controller()->scene_index()),
      media_path(controller()->media_path())
{
    set_title(QString::fromUtf8("edderkopper og spøkelser"));
    ShowController *show = controller();
    connect(show, &ShowController::phase_changed, this,
            [this](ShowController::Phase now) { _phase = ShowController::phase_text(now); });
    // Without a multimedia backend there is no picture to show: the error message comes at once.
    if (show->has_backend()) {
        _surface = new RasterVideo(this);
        _surface->setAspectRatioMode(Qt::KeepAspectRatio);
        _surface->setCursor(Qt::BlankCursor);
        _video = _surface;
        set_picture(_surface);
        connect(show, &ShowController::frame, _surface->videoSink(), &QVideoSink::setVideoFrame);
        connect(show, &ShowController::source_changed, _surface,
                [this, show] { _surface->set_stream(show->media().look()); });
        // A picture that can't be shown right is an error of its file, never a wrong picture.
        connect(_surface, &RasterVideo::unsupported, this, [show](const QString &format) {
            show->fail(ShowController::unsupported_text(show->media_path(), format));
        });
    }
    connect(show, &ShowController::scene_changed, this, [this, show](int index) {
        set_title(show->scenes().at(index).title + rate_suffix(settings.playback_rate));
    });
    connect(show, &ShowController::logged, this, &SpiderPlayer::logged);
    enable_keys({Key::Escape, Key::Space, Key::F11, Key::F6, Key::R, Key::N, Key::P, Key::One,
                 Key::Two, Key::Three});
    show->select_scene(0, false);
}

void SpiderPlayer::select_scene(int index, bool autoplay)
{
    controller()->select_scene(index, autoplay);
}

void SpiderPlayer::playback_state(QMediaPlayer::PlaybackState state)
{
    controller()->playback_state(state);
}

void SpiderPlayer::media_status(QMediaPlayer::MediaStatus status)
{
    controller()->media_status(status);
}

void SpiderPlayer::finish_scene(int generation)
{
    controller()->finish_scene(generation);
}

int SpiderPlayer::surface_paint_count() const
{
    return _surface ? _surface->paint_count : 0;
}

void SpiderPlayer::leaving_picture()
{
    _video = nullptr;
}

void SpiderPlayer::returning_picture()
{
    _video = _surface;
}
