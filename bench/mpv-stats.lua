-- Ends mpv after $VORLUNE_MPV_SECONDS, first writing its frame-drop counters to
-- $VORLUNE_MPV_STATS, for tools/bench.sh.
local seconds = tonumber(os.getenv("VORLUNE_MPV_SECONDS") or "")
local path = os.getenv("VORLUNE_MPV_STATS")

local function write_stats()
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
