#!/usr/bin/python3
"""Every frame's time on screen, pass by pass, from a player's frame log, for tools/bench.sh.

    passframes.py [--print] LOG FPS [LABEL]

LOG holds one line per frame that reached the surface, `frame WALL_NS MEDIA_US` (vorlune_bench's
dump): when it came and its time in the clip. A pass begins where the media time goes back; a
frame stays on screen until the next one comes, so the last frame of a pass stays until the
first of the next. Only whole passes count: the first one (the start of the show: opening the
file) and the last (cut by the end of the run) are left out.

With --print every pass is printed as its frames' times in milliseconds, those over one and a
half frame times marked with `!`. The last line gives the figures, prefixed by LABEL:

- passes: whole passes measured;
- first10_max_ms / first10_over: the longest time on screen of a pass's first ten frames, and
  how many of those frames (over all passes) stayed more than 1.5 frame times;
- rest_max_ms / rest_over: the same for the other frames of the passes, the last one (the seam)
  included;
- worst_at: the frame of the pass (0 is its first) that stayed longest, and in which pass;
- mean_ms: the mean time on screen of all measured frames.
"""
import sys

from framelogfile import pass_starts, read_frame_log


def main():
    args = sys.argv[1:]
    show = args[:1] == ["--print"]
    if show:
        args = args[1:]
    path, fps = args[0], float(args[1])
    label = args[2] if len(args) > 2 else "passframes"
    wall, media = read_frame_log(path)
    firsts = pass_starts(media)
    frame_ms = 1000 / fps
    limit = 1.5 * frame_ms
    passes = []
    for begin, end in zip(firsts, firsts[1:]):
        passes.append([wall[i + 1] - wall[i] for i in range(begin, end)])
    # The pass that was still running when the show started counts as the first: leave it out
    # too when the log holds enough.
    passes = passes[1:] if len(passes) > 2 else passes
    if not passes:
        print(f"{label} passes=0 too_few=1")
        return 1
    first = [t for times in passes for t in times[:10]]
    rest = [t for times in passes for t in times[10:]]
    worst = max(((t, i, k) for k, times in enumerate(passes) for i, t in enumerate(times)))
    if show:
        for k, times in enumerate(passes):
            cells = [f"{t:.0f}" + ("!" if t > limit else "") for t in times]
            print(f"{label} pass {k + 1} ({len(times)} frames):")
            for row in range(0, len(cells), 25):
                print("   " + " ".join(f"{c:>4}" for c in cells[row:row + 25]))
    all_times = first + rest
    print(f"{label} passes={len(passes)} frames={len(all_times)} "
          f"first10_max_ms={max(first):.1f} first10_over={sum(t > limit for t in first)} "
          f"rest_max_ms={max(rest) if rest else 0:.1f} rest_over={sum(t > limit for t in rest)} "
          f"worst_at={worst[1]}/pass{worst[2] + 1} mean_ms={sum(all_times) / len(all_times):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
