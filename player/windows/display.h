// The show's display rule and window placement, shared by the show and overlay windows.
#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>

class QWidget;

// The display a show goes to, from the toolkit's current list (primary first): a set index
// when it names an existing display, else 0; automatic (no index): 1 when there is more than
// one display, else 0.
int display_index_for(const std::optional<qint64> &screen_index);

// Puts a top-level window on display `index`: creates its native window, sets its screen and
// moves it to the top-left corner of the display's available area. Does nothing when the
// toolkit reports no displays.
void place_window_on_display(QWidget *window, int index);

// When the toolkit reports no display at all (a wall PC whose screen is off or unplugged at
// start), a window cannot be shown: Qt would end the program. Then this logs one line, arranges
// for `start` to run once a display appears, and returns true; with a display it returns false
// and does nothing.
bool wait_for_display(QWidget *window, std::function<void()> start);
