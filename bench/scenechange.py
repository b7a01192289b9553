#!/usr/bin/env python3
"""Measures scene changes, or the seams of a loop, from a screen capture of coloured clips.

Each clip of the benchmark's playlist is one plain colour (red, green, blue) with its frame
number written as eight black or white blocks along the bottom edge. This reads a lossless
capture of the screen (any player, full screen, no scaling), and for every change from one
clip to the next reports how long the outgoing clip's last frame stayed on screen before the
incoming clip's first frame appeared, and whether anything else (black, another frame, a
mixed picture) was on screen in between. With --loop the capture shows one clip looping: each
seam goes from its last frame back to one of its own earlier frames.

Usage: scenechange.py [--loop] CAPTURE.mkv FRAMES_PER_CLIP FRAME_PERIOD_MS
Prints one line per change and a summary line: changes=N max_hold_ms=.. mean_hold_ms=..
mean_hold_periods=.. holds_over_3_periods=.. black_or_other=.. lost_frames=.. scene_ms=..
[mean_first_hold_ms=.., with --loop: how long the new pass's first frame stayed] (scene_ms: the mean time from one incoming first frame to the next, the loop's period with
--loop).
"""
import subprocess
import sys

COLOURS = {"red": (255, 32, 32), "green": (32, 255, 32), "blue": (32, 32, 255)}


def frames(path):
    """Yields (time in seconds, width, height, rgb bytes) of every captured frame."""
    times = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "frame=pts_time", "-of", "csv=p=0", path],
        check=True, capture_output=True, text=True).stdout.split()
    size = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=width,height", "-of", "csv=p=0", path],
        check=True, capture_output=True, text=True).stdout.strip().split(",")
    width, height = int(size[0]), int(size[1])
    raw = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo",
                            "-pix_fmt", "rgb24", "-fps_mode", "passthrough", "-"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE)
    frame_bytes = width * height * 3
    for time in times:
        data = raw.stdout.read(frame_bytes)
        if len(data) < frame_bytes:
            break
        yield float(time), width, height, data
    # ffmpeg may decode a frame more than ffprobe listed: don't wait on a full pipe.
    raw.stdout.close()
    raw.kill()
    raw.wait()


def classify(width, height, data):
    """(clip colour or 'black'/'other', frame number or None) of one captured frame."""
    def pixel(x, y):
        at = (y * width + x) * 3
        return data[at], data[at + 1], data[at + 2]

    centre = pixel(width // 2, height // 3)
    if max(centre) < 40:
        return "black", None
    colour = None
    for name, reference in COLOURS.items():
        if all(abs(a - b) < 60 for a, b in zip(centre, reference)):
            colour = name
    if colour is None:
        return "other", None
    block = width // 8
    number = 0
    for bit in range(8):
        value = sum(pixel(bit * block + block // 2, height - height // 12))
        if value > 3 * 180:
            number |= 1 << bit
        elif value > 3 * 75:  # neither black nor white: a mixed picture
            return "other", None
    return colour, number


def main():
    arguments = sys.argv[1:]
    loop = arguments[:1] == ["--loop"]
    if loop:
        arguments = arguments[1:]
    path, per_clip, period_ms = arguments[0], int(arguments[1]), float(arguments[2])
    seen = []  # (time, colour, number), one per captured frame
    for time, width, height, data in frames(path):
        colour, number = classify(width, height, data)
        seen.append((time, colour, number))
    holds, black, lost, starts, first_holds = [], 0, 0, [], []
    i = 0
    while i < len(seen):
        time, colour, number = seen[i]
        if colour in COLOURS and number == per_clip - 1:
            # The outgoing clip's last frame: when it first appeared.
            shown = time
            j = i
            while j < len(seen) and seen[j][1] == colour and seen[j][2] == number:
                j += 1
            def incoming_frame(entry):
                if entry[1] not in COLOURS:
                    return False
                if loop:
                    return entry[1] == colour and entry[2] < number
                return entry[1] != colour
            between = []
            while j < len(seen) and not incoming_frame(seen[j]):
                between.append(seen[j])
                j += 1
            if j >= len(seen):
                break
            incoming_time, incoming, incoming_number = seen[j]
            hold = (incoming_time - shown) * 1000.0
            holds.append(hold)
            if loop:
                # How long the first frame of the new pass stayed: a player that cuts the last
                # frame short may hold the first one longer instead.
                k = j
                while k < len(seen) and seen[k][1] == incoming and seen[k][2] == incoming_number:
                    k += 1
                if k < len(seen):
                    first_holds.append((seen[k][0] - incoming_time) * 1000.0)
            starts.append(incoming_time)
            black += len(between)
            lost += incoming_number if incoming_number else 0
            print(f"{colour} -> {incoming}: last frame held {hold:.1f} ms, "
                  f"first frame of the next clip {incoming_number}, "
                  f"{len(between)} other pictures between")
            i = j
        else:
            i += 1
    if not holds:
        print("changes=0")
        return 1
    over = sum(1 for h in holds if h > 3 * period_ms)
    # How long a scene stayed from first frame to the next scene's first frame: the player's
    # pace (nominal FRAMES_PER_CLIP x FRAME_PERIOD_MS).
    scene = ((starts[-1] - starts[0]) * 1000.0 / (len(starts) - 1)) if len(starts) > 1 else 0.0
    mean = sum(holds) / len(holds)
    print(f"changes={len(holds)} max_hold_ms={max(holds):.1f} "
          f"mean_hold_ms={mean:.1f} mean_hold_periods={mean / period_ms:.2f} "
          f"holds_over_3_periods={over} "
          f"black_or_other={black} lost_frames={lost} scene_ms={scene:.0f}"
          + (f" mean_first_hold_ms={sum(first_holds) / len(first_holds):.1f}" if first_holds else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
