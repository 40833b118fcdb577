-- A headless Ardour session with OPX-7 (LV2) on a track fed by the Dummy backend's sine;
-- prints the track's output level each second (ardour-session.sh reads it).
local uri = "https://quillmoor-audio.example/plugins/opx-7"
local dir = os.getenv("SESSION_DIR")

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no Dummy backend")
backend:set_device_name ("Sine Wave")
backend:set_sample_rate (48000)

local s = create_session (dir, "opx7", 48000)
assert (s, "cannot create the session")

local tracks = s:new_audio_track (1, 2, nil, 1, "OPX-7 track", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()
local plugin = ARDOUR.LuaAPI.new_plugin (s, uri, ARDOUR.PluginType.LV2, "")
assert (not plugin:isnil (), "Ardour cannot load " .. uri)
assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "cannot add the plug-in")
track:input ():audio (0):connect ("system:capture_1")
track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
plugin:activate ()

local pi = plugin:to_insert ():plugin (0)
print ("plug-in:", pi:name (), "parameters:", pi:parameter_count ())

for seconds = 1, 4 do
  ARDOUR.LuaAPI.usleep (1000000)
  local level = track:peak_meter ():meter_level (0, ARDOUR.MeterType.MeterPeak)
  print (string.format ("after %d s: track output peak %.1f dBFS", seconds, level))
end

close_session ()
