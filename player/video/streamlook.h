// How the pictures of one stream are meant to be seen, beyond what each frame says.
#pragma once

#include <QSize>

// What the file says about its video stream that its decoded frames do not carry: whether it
// was stored in full range (for frames that do not say), the clockwise turn for display (its
// display matrix) and the shape of its pixels.
struct StreamLook
{
    bool full_range = false;   // the stream says full ("JPEG") range
    int rotation = 0;          // 0, 90, 180 or 270
    int sample_aspect_num = 1; // the width of one stored pixel to its height (1:1 unknown)
    int sample_aspect_den = 1;
};

// The size of a picture of `size` stored pixels, each `num`:`den` wide, turned by `rotation`
// degrees clockwise: the width scaled by the pixel aspect (rounded), swapped with the height for
// 90 and 270.
QSize display_size(const QSize &size, int num, int den, int rotation);
