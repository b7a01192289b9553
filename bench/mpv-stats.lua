-- Writes mpv's frame-drop counters to $VORLUNE_MPV_STATS when mpv quits, for tools/bench.sh.
mp.register_event("shutdown", function()
    local path = os.getenv("VORLUNE_MPV_STATS")
    if not path then return end
    local file = io.open(path, "w")
    if not file then return end
    file:write(string.format("vo_drops=%s decoder_drops=%s\n",
        mp.get_property("frame-drop-count", "?"),
        mp.get_property("decoder-frame-drop-count", "?")))
    file:close()
end)
