-- Headless Ardour 7 (ardour7-lua, "None (Dummy)" backend) at a buffer size of BUFFER samples.
-- Loads an empty session and, for each plug-in in PLUGINS, adds a mono track fed by the VX Test
-- Signal with that LV2 plug-in after it and its parameters set, and the discrete automation
-- of AUTOMATE; then exports each track alone (the others muted) as a float WAV of LENGTH
-- samples and saves the session. With REEXPORT=1 it only loads the saved session and exports
-- each track again: settings, automation and plug-in state come back from the session.
-- Prints "latency NAME SAMPLES" for each plug-in as Ardour sees it before the exports.
-- env: SESSION_DIR SESSION_NAME LENGTH OUT_DIR REEXPORT (0/1) PASS (suffix of the files) BUFFER
--      PLUGINS "NAME URI index=value,...;..." (parameters: control inputs counted from 0)
--      AUTOMATE "NAME PORT time=value,...;..." (PORT: the LV2 port index; times in samples)
--      PRESETS "NAME LABEL;..." (a factory preset Ardour finds by its label and loads)
io.stdout:setvbuf ("no")
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_buffer_size (tonumber (os.getenv ("BUFFER")))
local s = load_session (os.getenv ("SESSION_DIR"), os.getenv ("SESSION_NAME"))
assert (s, "load_session failed")
assert (s:get_block_size () == tonumber (os.getenv ("BUFFER")), "buffer size not taken")
local names = {}
local automate = {}
for entry in string.gmatch (os.getenv ("AUTOMATE") or "", "[^;]+") do
	local name, port, points = string.match (entry, "^(%S+) (%d+) (%S+)$")
	automate[name] = { port = tonumber (port), points = points }
end
local presets = {}
for entry in string.gmatch (os.getenv ("PRESETS") or "", "[^;]+") do
	local name, label = string.match (entry, "^(%S+) (.+)$")
	presets[name] = label
end
for entry in string.gmatch (os.getenv ("PLUGINS"), "[^;]+") do
	local name, uri, params = string.match (entry, "^(%S+) (%S+) ?(.*)$")
	names[#names + 1] = name
	if os.getenv ("REEXPORT") ~= "1" then
		local tracks = s:new_audio_track (1, 1, nil, 1, name, ARDOUR.PresentationInfo.max_order,
		                                  ARDOUR.TrackMode.Normal, true)
		local track = tracks:front ()
		local signal = ARDOUR.LuaAPI.new_luaproc (s, "VX Test Signal")
		assert (not signal:isnil (), "test signal not found (XDG_CONFIG_HOME?)")
		track:add_processor_by_index (signal, 0, nil, true)
		-- Ardour crashes when a nil plug-in is inserted: stop here instead.
		local plugin = ARDOUR.LuaAPI.new_plugin (s, uri, ARDOUR.PluginType.LV2, "")
		assert (not plugin:isnil (), "Ardour cannot load " .. uri)
		assert (track:add_processor_by_index (plugin, 1, nil, true) == 0, "add_processor failed")
		for index, value in string.gmatch (params, "(%d+)=([-%d.e]+)") do
			assert (ARDOUR.LuaAPI.set_processor_param (plugin, tonumber (index), tonumber (value)),
			        "cannot set parameter " .. index .. " of " .. uri)
		end
		local label = presets[name]
		if label then
			local preset = plugin:to_insert ():plugin (0):preset_by_label (label)
			assert (preset, "Ardour lists no preset '" .. label .. "' for " .. uri)
			assert (plugin:to_insert ():plugin (0):load_preset (preset), "cannot load " .. label)
		end
		-- Steps: Ardour applies a point from the first cycle that starts after it.
		local auto = automate[name]
		if auto then
			local control = plugin:to_insert ():to_automatable ():automation_control (
				Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, auto.port), false)
			assert (not control:isnil (), "no automation for port " .. auto.port .. " of " .. uri)
			local list = control:alist ()
			list:set_interpolation (Evoral.ControlList.Discrete or 0)
			for time, value in string.gmatch (auto.points, "(%d+)=([-%d.e]+)") do
				list:add (Temporal.timepos_t (tonumber (time)), tonumber (value), false, false)
			end
			control:set_automation_state (ARDOUR.AutoState.Play)
		end
	end
end
for track in s:get_tracks ():iter () do
	local plugin = track:nth_plugin (1)
	if not plugin:isnil () then
		print ("latency " .. track:name () .. " " .. plugin:signal_latency ())
	end
end
for _, name in ipairs (names) do
	for track in s:get_tracks ():iter () do
		track:mute_control ():set_value (track:name () == name and 0 or 1, PBD.GroupControlDisposition.NoGroup)
	end
	local export = s:simple_export ()
	export:set_range (0, tonumber (os.getenv ("LENGTH")))
	export:set_folder (os.getenv ("OUT_DIR"))
	export:set_name (name .. "." .. os.getenv ("PASS"))
	assert (export:set_preset ("3c9e1d52-8f6a-4b07-a1d4-5e2f7a9b0c61"), "export preset not found")
	assert (export:run_export (), "export of " .. name .. " failed")
end
if os.getenv ("REEXPORT") ~= "1" then s:save_state ("", false, false, false, false, false) end
close_session ()
print ("done")
