// The overlay window's picture: the show, with the ghost clip laid over it.
#pragma once

#include "video/fittedpicture.h"

#include <QWidget>

class QVideoFrame;
class QVideoSink;
struct StreamLook;

// Paints the latest show frame and then the latest ghost frame on top with the lighten
// composition (ghosts are bright on black), each fitted and centred on black as the show
// window's surface places its picture (see FittedPicture). Like the show window's surface it
// takes its pictures from video sinks of its own: one for the show, one for the ghost clip.
class OverlaySurface : public QWidget
{
    Q_OBJECT

public:
    explicit OverlaySurface(QWidget *parent = nullptr);

    QVideoSink *videoSink() const { return _show_sink; }
    QVideoSink *ghost_sink() const { return _ghost_sink; }

    // What the streams hold, how they are turned and their pixels' shape.
    void set_show_stream(const StreamLook &media);
    void set_ghost_stream(const StreamLook &media);
    void show_frame(const QVideoFrame &frame);
    void ghost_frame(const QVideoFrame &frame);
    // The ghost pass is over: only the show remains.
    void clear_ghost();

    const FittedPicture &show_picture() const { return _show; }
    const FittedPicture &ghost_picture() const { return _ghost; }

signals:
    // A frame of the show or the ghost clip holds a pixel format that can't be shown right.
    void unsupported(const QString &format, bool ghost);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void take(FittedPicture &picture, const QVideoFrame &frame, bool ghost);

    QVideoSink *_show_sink;
    QVideoSink *_ghost_sink;
    FittedPicture _show;
    FittedPicture _ghost;
};
