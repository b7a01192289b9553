-- Ends mpv after $VORLUNE_MPV_SECONDS, first writing its frame-drop counters to
-- $VORLUNE_MPV_STATS, for tools/bench.sh. With $VORLUNE_MPV_FRAMES, also writes there one line
-- per frame shown, "frame WALL_NS MEDIA_US" (when its position came, on mpv's monotonic clock,
-- and the position), the form of vorlune_bench's frame log (bench/looptiming.py reads both).
local seconds = tonumber(os.getenv("VORLUNE_MPV_SECONDS") or "")
local path = os.getenv("VORLUNE_MPV_STATS")
local frames_path = os.getenv("VORLUNE_MPV_FRAMES")
local frames = {}

if frames_path then
    mp.observe_property("time-pos", "number", function(_, position)
        if position then
            frames[#frames + 1] = string.format("frame %.0f %.0f\n", mp.get_time() * 1e9,
                position * 1e6)
        end
    end)
end

local function write_stats()
    if frames_path then
        local log = io.open(frames_path, "w")
        if log then
            log:write(table.concat(frames))
            log:close()
        end
    end
    if not path then return end
    local file = io.open(path, "w")
    if not file then return end
    file:write(string.format("vo_drops=%s decoder_drops=%s\n",
        mp.get_property("frame-drop-count", "?"),
        mp.get_property("decoder-frame-drop-count", "?")))
    file:close()
end

if seconds then
    mp.add_timeout(seconds, function()
        write_stats()
        mp.command("quit")
    end)
end
