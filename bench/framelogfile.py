"""Reading a player's frame log (vorlune_bench's dump; bench/mpv-stats.lua writes the same).

One line per frame that reached the surface, `frame WALL_NS MEDIA_US`: when it came, on the
player's monotonic clock, and its time in the clip. Other lines are left out.
"""


def read_frame_log(path):
    """The frames' arrivals in seconds and their media times in microseconds, in log order."""
    wall, media = [], []
    with open(path, encoding="utf-8") as log:
        for line in log:
            parts = line.split()
            if len(parts) == 3 and parts[0] == "frame":
                wall.append(int(parts[1]) / 1e6)
                media.append(int(float(parts[2])))
    return wall, media


def pass_starts(media):
    """The indexes of the frames where a pass begins: where the media time goes back."""
    return [i for i in range(1, len(media)) if media[i] < media[i - 1]]
