// The show's display rule and window placement, shared by the show and overlay windows.
#pragma once

#include <QtGlobal>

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
