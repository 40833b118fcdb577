#!/usr/bin/env bash
# The LV2 in jalv's console, as a user of a host that speaks only control ports meets it: a
# private JACK server (dummy backend, 48 kHz), jalv setting two controls by their symbols and
# printing the output ports, a tone sent through it that must come back processed as
# opx7-render processes it at the same settings, and the gain-reduction port moving.
#   jalv-lv2.sh LV2_BUNDLE ROUNDTRIP RENDERER
set -euo pipefail

bundle="$(readlink -f "${1:?OPX-7.lv2}")"
roundtrip="$(readlink -f "${2:?opx7_jack_roundtrip}")"
renderer="$(readlink -f "${3:?opx7-render}")"
uri="https://quillmoor-audio.example/plugins/opx-7"

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/private-server.sh"

export HOME="$work/home"
# Only this bundle: a copy installed in ~/.lv2 plays no part.
export LV2_PATH="$(dirname "$bundle")"
mkdir -p "$HOME"
start_private_server opx7-jalv

# The console reads commands on its standard input; an open pipe keeps it running.
mkfifo "$work/commands"
jalv -n OPX-7 -p -c gain=40 -c peak_reduction=80 "$uri" < "$work/commands" > "$work/jalv.log" 2>&1 &
stop_at_end $!
exec 3> "$work/commands"
wait_for "jalv opens the plug-in's JACK ports" 20 bash -c 'jack_lsp | grep -qx "OPX-7:audio_out_2"'

# The console prints the output ports when asked ("monitors"): three seconds into the tone,
# while the cell holds it down.
for attempt in 1 2 3 4 5; do
    status=0
    "$roundtrip" send OPX-7 4 "$work/sent.wav" "$work/received.wav" audio_in_ audio_out_ &
    sender=$!
    sleep 3
    echo "monitors" >&3
    wait $sender || status=$?
    [[ $status -eq 3 ]] || break
    echo "take $attempt had xruns; sending again"
done
if [[ $status -ne 0 ]]; then
    echo "FAILED: no clean round trip through jalv (last status $status)" >&2
    cat "$work/jalv.log" >&2
    exit 1
fi

echo "controls" >&3
sleep 0.5
exec 3>&-

"$renderer" --quiet "$work/sent.wav" "$work/expected.wav" --gain 40 --peak-reduction 80 --bits 32f
"$roundtrip" compare "$work/received.wav" "$work/expected.wav"

failures=0
for line in "gain = 40.000000" "peak_reduction = 80.000000"; do
    grep -q "$line" "$work/jalv.log" || { echo "FAILED: jalv does not show \"$line\"" >&2; failures=1; }
done
largest="$(sed -n 's/.*gain_reduction = \([0-9.]*\).*/\1/p' "$work/jalv.log" | sort -g | tail -1)"
echo "largest gain reduction jalv printed: ${largest:-none} dB"
if ! awk -v v="${largest:-0}" 'BEGIN { exit !(v > 1.0 && v < 40.0) }'; then
    echo "FAILED: the gain-reduction port did not move with the tone" >&2
    failures=1
fi
if [[ $failures -ne 0 ]]; then
    cat "$work/jalv.log" >&2
    exit 1
fi
echo "jalv set the controls by symbol, showed the meter port, and processed as opx7-render does."
