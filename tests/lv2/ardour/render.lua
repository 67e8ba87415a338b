-- Headless Ardour 7 (ardour7-lua, "None (Dummy)" backend): loads an empty session, adds a
-- mono track fed by the VX Test Signal, inserts an LV2 plug-in after it, sets its parameters,
-- exports LENGTH samples as float WAV and saves the session. With REEXPORT=1 it only loads
-- the saved session and exports again (the plug-in's settings come back from the session).
-- env: SESSION_DIR SESSION_NAME PLUGIN (URI) PARAMS ("index=value,...", control inputs counted
--      from 0) LENGTH OUT_DIR OUT_NAME REEXPORT
io.stdout:setvbuf ("no")
AudioEngine:set_backend ("None (Dummy)", "", "")
local s = load_session (os.getenv ("SESSION_DIR"), os.getenv ("SESSION_NAME"))
assert (s, "load_session failed")
if os.getenv ("REEXPORT") ~= "1" then
	local tracks = s:new_audio_track (1, 1, nil, 1, "module", ARDOUR.PresentationInfo.max_order,
	                                  ARDOUR.TrackMode.Normal, true)
	local track = tracks:front ()
	local signal = ARDOUR.LuaAPI.new_luaproc (s, "VX Test Signal")
	assert (not signal:isnil (), "test signal not found (XDG_CONFIG_HOME?)")
	track:add_processor_by_index (signal, 0, nil, true)
	-- Ardour crashes when a nil plug-in is inserted: stop here instead.
	local plugin = ARDOUR.LuaAPI.new_plugin (s, os.getenv ("PLUGIN"), ARDOUR.PluginType.LV2, "")
	assert (not plugin:isnil (), "Ardour cannot load " .. os.getenv ("PLUGIN"))
	assert (track:add_processor_by_index (plugin, 1, nil, true) == 0, "add_processor failed")
	for index, value in string.gmatch (os.getenv ("PARAMS") or "", "(%d+)=([-%d.e]+)") do
		assert (ARDOUR.LuaAPI.set_processor_param (plugin, tonumber (index), tonumber (value)),
		        "cannot set parameter " .. index)
	end
end
local export = s:simple_export ()
export:set_range (0, tonumber (os.getenv ("LENGTH")))
export:set_folder (os.getenv ("OUT_DIR"))
export:set_name (os.getenv ("OUT_NAME"))
assert (export:set_preset ("3c9e1d52-8f6a-4b07-a1d4-5e2f7a9b0c61"), "export preset not found")
assert (export:run_export (), "export failed")
if os.getenv ("REEXPORT") ~= "1" then s:save_state ("", false, false, false, false, false) end
close_session ()
print ("done")
