#include "overlay_player.h"

#include "display.h"
#include "displayawake.h"
#include "frameimage.h"
#include "mediabackend.h"
#include "rastervideo.h"
#include "root.h"
#include "runtimelog.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

#include <cmath>
#include <utility>

namespace {

// The error text of a file that the player could not play, naming the file.
QString play_error(const QString &path, const QString &reason)
{
    const QString text = QStringLiteral("Kunne ikke spille ") + path;
    return reason.isEmpty() ? text : text + QStringLiteral(": ") + reason;
}

// Scaled to fit, centred, with the fast transformation: the show window surface's placement.
void draw_fitted(QPainter &painter, const QImage &image, const QSize &surface)
{
    const QRect target = RasterVideo::target_rect(image.size(), surface);
    if (target.size() == image.size())
        painter.drawImage(target.topLeft(), image);
    else
        painter.drawImage(target, image);
}

} // namespace

OverlayPlayer::OverlayPlayer(const QString &path, const SettingsRecord &record, QWidget *parent)
    : QWidget(parent), settings_path(path), settings(record),
      show_path(root_path(record.video_file)), ghost_path(root_path(record.ghost_file)),
      _gap(new QTimer(this))
{
    setWindowTitle(QString::fromUtf8("Halloween · ") + settings.show_title);
    setAttribute(Qt::WA_OpaquePaintEvent); // paintEvent covers every pixel
    setCursor(Qt::BlankCursor);
    resize(960, 540);

    // Without a multimedia backend Qt 6.4 ends the program at the first media object: then
    // the window makes none and shows its error message instead.
    const bool backend = media_backend_available();
    if (backend) {
        _show_sink = new_video_sink(this);
        _ghost_sink = new_video_sink(this);
        // The sinks may announce frames from decoder threads: queued to the GUI thread here.
        connect(_show_sink, &QVideoSink::videoFrameChanged, this, &OverlayPlayer::receive_show);
        connect(_ghost_sink, &QVideoSink::videoFrameChanged, this,
                &OverlayPlayer::receive_ghost);
        // Both players are silent: no audio output.
        player = new_media_player(this);
        player->setVideoSink(_show_sink);
        player->setLoops(QMediaPlayer::Infinite); // ignored by the backend: see ShowPlayback
        ghost_player = new_media_player(this);
        ghost_player->setVideoSink(_ghost_sink);
    }
    playback = new ShowPlayback(player, this);
    ghost_playback = new ShowPlayback(ghost_player, this);
    for (ShowPlayback *media : {playback, ghost_playback}) {
        connect(media, &ShowPlayback::log_line, this,
                [](const QString &text) { append_runtime_log(text); });
        connect(media, &ShowPlayback::failed, this, &OverlayPlayer::media_error);
    }
    if (backend) {
        connect(player, &QMediaPlayer::mediaStatusChanged, this, &OverlayPlayer::show_status);
        connect(player, &QMediaPlayer::playbackStateChanged, this, &OverlayPlayer::show_state);
        connect(ghost_player, &QMediaPlayer::mediaStatusChanged, this,
                &OverlayPlayer::ghost_status);
        connect(player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString &text) {
                    media_error(play_error(show_path, text));
                });
        connect(ghost_player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString &text) {
                    media_error(play_error(ghost_path, text));
                });
    }

    _gap->setSingleShot(true);
    _gap->setInterval(int(std::lround(settings.ghost_gap_seconds.to_real() * 1000.0)));
    connect(_gap, &QTimer::timeout, this, &OverlayPlayer::start_ghost);

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::ApplicationShortcut);
    escape->setAutoRepeat(false);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    if (!backend) {
        media_error(no_media_backend_text());
        return;
    }
    if (open(playback, show_path, true)) open(ghost_playback, ghost_path, false);
    _show_converter.set_stream_format(playback->media().pixel_format,
                                      playback->media().full_range);
    _ghost_converter.set_stream_format(ghost_playback->media().pixel_format,
                                       ghost_playback->media().full_range);
}

bool OverlayPlayer::open(ShowPlayback *media, const QString &path, bool loop)
{
    if (!QFileInfo(path).isFile()) {
        media_error(QStringLiteral("Fant ikke videofilen: ") + path);
        return false;
    }
    const QString problem = media->load(path, path, loop);
    if (!problem.isEmpty()) media_error(problem);
    return error_text.isEmpty();
}

int OverlayPlayer::display_index() const
{
    return display_index_for(settings.screen_index);
}

void OverlayPlayer::place_on_display()
{
    place_window_on_display(this, display_index());
}

void OverlayPlayer::show_player()
{
    if (wait_for_display(this, [this] { show_player(); })) return;
    if (!_awake) _awake = new DisplayAwake(this); // a wall is never left to blank
    place_on_display();
    showFullScreen();
    activateWindow();
    if (error_text.isEmpty()) playback->play();
}

void OverlayPlayer::preview()
{
    if (wait_for_display(this, [this] { preview(); })) return;
    if (!_awake) _awake = new DisplayAwake(this); // a wall is never left to blank
    resize(960, 540);
    show();
    if (error_text.isEmpty()) playback->play();
}

void OverlayPlayer::show_status(QMediaPlayer::MediaStatus status)
{
    if (status != QMediaPlayer::EndOfMedia || closing || !error_text.isEmpty()) return;
    playback->end_of_media();
}

void OverlayPlayer::show_state(QMediaPlayer::PlaybackState state)
{
    // The first pass waits one gap from the start of the show.
    if (state == QMediaPlayer::PlayingState && !_ghost_pass && !_gap->isActive() && !closing &&
        error_text.isEmpty())
        _gap->start();
}

void OverlayPlayer::start_ghost()
{
    if (closing || !error_text.isEmpty()) return;
    _ghost_pass = true;
    ghost_playback->seek(0);
}

void OverlayPlayer::ghost_status(QMediaPlayer::MediaStatus status)
{
    if (status != QMediaPlayer::EndOfMedia || !_ghost_pass) return;
    ghost_playback->end_of_media();
    end_ghost_pass();
}

void OverlayPlayer::end_ghost_pass()
{
    _ghost_pass = false;
    ghost_playback->pause(); // no frames expected until the next pass
    _ghost_image = QImage();
    update();
    if (!closing && error_text.isEmpty()) _gap->start();
}

void OverlayPlayer::receive_show(const QVideoFrame &frame)
{
    if (closing || !error_text.isEmpty()) return;
    playback->frame_arrived(frame);
    if (_show_converter.convert(frame, _show_image)) update();
}

void OverlayPlayer::receive_ghost(const QVideoFrame &frame)
{
    // Frames that arrive after a pass has ended would bring the last ghost back: dropped.
    if (!_ghost_pass || closing || !error_text.isEmpty()) return;
    ghost_playback->frame_arrived(frame);
    if (_ghost_converter.convert(frame, _ghost_image)) update();
}

void OverlayPlayer::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!_show_image.isNull()) draw_fitted(painter, _show_image, size());
    if (!_ghost_image.isNull()) {
        painter.setCompositionMode(QPainter::CompositionMode_Lighten);
        draw_fitted(painter, _ghost_image, size());
    }
}

void OverlayPlayer::media_error(const QString &text)
{
    if (closing) return;
    error_text = text;
    _gap->stop();
    _ghost_pass = false;
    for (ShowPlayback *media : {playback, ghost_playback})
        media->halt();
    for (QMediaPlayer *media : {player, ghost_player}) {
        if (!media) continue;
        media->stop();
        media->setVideoOutput(nullptr);
    }
    if (!_message) {
        _message = new QLabel(
            QString::fromUtf8("Kunne ikke åpne Halloween-videoen.\n\nTrykk Esc for å avslutte."),
            this);
        _message->setAlignment(Qt::AlignCenter);
        _message->setStyleSheet(QStringLiteral("background:black; color:white; font-size:22px;"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(_message);
    }
    append_runtime_log(error_text);
}

void OverlayPlayer::closeEvent(QCloseEvent *event)
{
    closing = true;
    delete _awake;
    _awake = nullptr;
    _gap->stop();
    for (ShowPlayback *media : {playback, ghost_playback})
        media->halt();
    for (QMediaPlayer *media : {player, ghost_player}) {
        if (!media) continue;
        media->stop();
        media->setVideoOutput(nullptr);
    }
    event->accept();
}
