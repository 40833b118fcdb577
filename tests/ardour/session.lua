-- OPX-7 (LV2) in a headless Ardour session, the way a user works with it: a stereo track
-- fed by the Dummy backend's sine, the plug-in's controls turned through Ardour's own
-- automation controls, two seconds of playing, save, close, and (PHASE=reopen, a new
-- ardour-lua process) the saved session opened again and played again.
-- Every line for ardour-session.sh starts with "opx7 " and is flushed at once, so it is on
-- disk even when Ardour crashes later.
--   env: PHASE (create | reopen), SESSION_DIR; for export-crash.sh only: EXPORT=1 (also
--   export the mix when creating), NO_PLUGIN=1 (the same session with no plug-in at all)
local uri = "https://quillmoor-audio.example/plugins/opx-7"
local with_plugin = os.getenv ("NO_PLUGIN") ~= "1"
local dir = os.getenv ("SESSION_DIR")
local phase = os.getenv ("PHASE") or "create"
local name = "opx7"
local track_name = "OPX-7 track"

-- The plug-in's LV2 port indices (formats/lv2/Lv2Ports.h): what a session stores and what
-- a user sees by name.
local ports = {
  { port = 5, label = "Gain", set = 60 },
  { port = 6, label = "Peak Reduction", set = 80 },
  { port = 7, label = "Mode", set = 1 },
}
local gain_reduction_port = 9

local function say (...)
  io.stdout:write ("opx7 ", string.format (...), "\n")
  io.stdout:flush ()
end

-- Lua's parameter index counts the control ports, inputs and outputs, in port order.
local function parameter_index (plugin, port)
  for j = 0, plugin:parameter_count () - 1 do
    local pid = plugin:nth_parameter (j, true)
    if pid == port then return j end
  end
  error ("Ardour lists no control for port " .. port)
end

local function control (insert, port)
  local c = insert:to_automatable ():automation_control (
      Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, port), false)
  assert (not c:isnil (), "Ardour has no automation control for port " .. port)
  return c
end

local function show_controls (proc, insert, plugin)
  for _, p in ipairs (ports) do
    local c = control (insert, p.port)
    local at_plugin = ARDOUR.LuaAPI.get_processor_param (proc, parameter_index (plugin, p.port), true)
    say ("control %s: shown %g, at the plug-in %g (label %s)", p.label, c:get_value (), at_plugin,
         plugin:parameter_label (p.port))
  end
end

-- Each second: the plug-in's gain reduction as Ardour reads it from the output port, and
-- the track's output level after the plug-in and the fader.
local function play (s, track, proc, plugin, seconds, tag)
  local gr_index = plugin and parameter_index (plugin, gain_reduction_port)
  s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
  for second = 1, seconds do
    ARDOUR.LuaAPI.usleep (1000000)
    local level = track:peak_meter ():meter_level (0, ARDOUR.MeterType.MeterPeak)
    if plugin then
      local gr = ARDOUR.LuaAPI.get_processor_param (proc, gr_index, true)
      say ("%s %d s: gain reduction %.2f dB, track output peak %.2f dBFS, rolling %s",
           tag, second, gr, level, tostring (s:transport_rolling ()))
    else
      say ("%s %d s: no plug-in, track output peak %.2f dBFS, rolling %s",
           tag, second, level, tostring (s:transport_rolling ()))
    end
  end
  s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep (200000)
end

local function export_mix (s)
  local e = s:simple_export ()
  e:set_name ("mix")
  e:set_folder (dir .. "/export")
  e:set_range (0, 96000)
  -- Ardour's stock "WAV" export preset
  e:set_preset ("75969a1c-3133-4694-864b-a1fa50e43348")
  say ("export returned %s", tostring (e:run_export ()))
end

-- The Dummy backend's "Sine Wave" device picks each port's frequency at random at every
-- start, and a leveller's gain reduction depends on frequency; this device's sines are the
-- same every time (-18 dBFS), so the reopened session can be compared with the one made.
local function start_engine ()
  local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
  assert (backend, "no Dummy backend")
  backend:set_device_name ("Sine Wave 1K, 1/3 Oct")
  backend:set_sample_rate (48000)
end

-- Everything that holds a session object lives in this function's locals, so none is left
-- for close_session to find still referenced.
local function create ()
  start_engine ()

  local s = create_session (dir, name, 48000)
  assert (s, "cannot create the session")

  local track = s:new_audio_track (2, 2, nil, 1, track_name, ARDOUR.PresentationInfo.max_order,
                                   ARDOUR.TrackMode.Normal, true):front ()
  local proc, insert, plugin
  if with_plugin then
    proc = ARDOUR.LuaAPI.new_plugin (s, uri, ARDOUR.PluginType.LV2, "")
    assert (not proc:isnil (), "Ardour cannot load " .. uri)
    assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "cannot add the plug-in")
  end
  track:input ():audio (0):connect ("system:capture_1")
  track:input ():audio (1):connect ("system:capture_2")
  track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
  if with_plugin then
    proc:activate ()
    insert = proc:to_insert ()
    plugin = insert:plugin (0)
    say ("plug-in: %s", plugin:name ())
    -- as a knob in Ardour's generic plug-in window turns them
    for _, p in ipairs (ports) do
      control (insert, p.port):set_value (p.set, PBD.GroupControlDisposition.NoGroup)
    end
    show_controls (proc, insert, plugin)
  end
  play (s, track, proc, plugin, 2, "create")
  if os.getenv ("EXPORT") == "1" then export_mix (s) end
  say ("save returned %d", s:save_state ("", false, false, false, false, false))
end

local function reopen ()
  start_engine ()

  local s = load_session (dir, name)
  assert (s, "cannot open the saved session")
  local track = s:route_by_name (track_name)
  assert (not track:isnil (), "the saved session has no " .. track_name)
  local proc = track:nth_plugin (0)
  assert (not proc:isnil (), "the reopened track has no plug-in")
  local insert = proc:to_insert ()
  local plugin = insert:plugin (0)
  say ("plug-in: %s", plugin:name ())
  show_controls (proc, insert, plugin)
  play (s, track, proc, plugin, 2, "reopen")
end

if phase == "create" then create () else reopen () end
collectgarbage ()
collectgarbage ()
close_session ()
say ("session closed")
-- Whatever Ardour does after this, on its way out, runs without the plug-in's code.
local maps = io.open ("/proc/self/maps"):read ("a")
say ("plug-in library loaded after close: %s", maps:find ("libOPX-7.so", 1, true) and "yes" or "no")
