// The show's display rule and window placement, shared by the show and overlay windows.
#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>

class QScreen;
class QWidget;

// The display a show goes to, from the toolkit's current list (primary first): a set index
// when it names an existing display, else 0; automatic (no index): 1 when there is more than
// one display, else 0.
int display_index_for(const std::optional<qint64> &screen_index);

// Display `index` of the toolkit's current list, or null when there is no such display.
QScreen *display_at(int index);

// Puts a top-level window on `screen`: sets its screen, then moves it to the top-left corner of
// the screen's available area. Before its native window exists, the window system makes that
// window on this screen, at this screen's scale; a native window made elsewhere and moved here
// afterwards can be resized by the ratio of the two displays' scales on Windows. Does nothing
// without a screen.
void place_window_on_screen(QWidget *window, QScreen *screen);

// Whether a shown window covers `screen` exactly: its native window is on that screen and its
// frame is the screen's geometry.
bool covers_screen(const QWidget *window, const QScreen *screen);

// When the toolkit reports no display at all (a wall PC whose screen is off or unplugged at
// start), a window cannot be shown: Qt would end the program. Then this logs one line, arranges
// for `start` to run once a display appears, and returns true; with a display it returns false
// and does nothing.
bool wait_for_display(QWidget *window, std::function<void()> start);
