#!/usr/bin/python3
"""The timing of a looping clip from a player's frame log, for tools/bench.sh.

    looptiming.py LOG LENGTH_S FPS LOOPS

LOG holds one line per frame the player showed, `frame WALL_NS MEDIA_US`: when it came (on the
player's monotonic clock) and its time in the clip (vorlune_bench's dump; bench/mpv-stats.lua
writes the same for mpv). A pass begins where the media time goes back. Over the first LOOPS
complete loops it prints one line of figures:

- period_ms: the loop's wall-clock period, from the first frame of one pass to the first frame of
  the next (mean, smallest, largest), and how far the mean and the worst loop are from LENGTH_S;
- pass_frame_ms: the mean frame period within a pass (first to last frame of the pass, divided
  by the frames between), and how far it is from 1/FPS; this leaves the loop's seam out;
- seam_ms: the mean time from a pass's last frame to the next pass's first.
"""
import sys

from framelogfile import pass_starts, read_frame_log


def main():
    path, length_s, fps, loops = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    wall, media = read_frame_log(path)
    firsts = pass_starts(media)
    complete = len(firsts) - 1
    if complete < loops:
        print(f"loops={complete} too_few=1 (wanted {loops})")
        return 1
    periods, pass_periods, seams = [], [], []
    for k in range(loops):
        begin, end = firsts[k], firsts[k + 1] - 1
        periods.append(wall[firsts[k + 1]] - wall[begin])
        pass_periods.append((wall[end] - wall[begin]) / (end - begin))
        seams.append(wall[firsts[k + 1]] - wall[end])
    length_ms = length_s * 1000
    frame_ms = 1000 / fps
    mean = sum(periods) / loops
    worst = max(periods, key=lambda p: abs(p - length_ms))
    pass_mean = sum(pass_periods) / loops
    print(f"loops={loops} period_ms={mean:.1f} period_min_ms={min(periods):.1f} "
          f"period_max_ms={max(periods):.1f} period_off_ms={mean - length_ms:+.1f} "
          f"period_off_pct={100 * (mean - length_ms) / length_ms:+.2f} "
          f"worst_off_ms={worst - length_ms:+.1f} pass_frame_ms={pass_mean:.3f} "
          f"pass_frame_off_pct={100 * (pass_mean - frame_ms) / frame_ms:+.2f} "
          f"seam_ms={sum(seams) / loops:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
