#!/usr/bin/env bash
# OPX-7's LV2 in a headless Ardour session, as a user works with it (session.lua): the
# controls a user turns reach the plug-in, its gain reduction meter moves with the sine,
# and the saved session reopens, in a new Ardour process, with the same values shown and
# heard. Ardour's output carries no warning about the plug-in.
#   ardour-session.sh ARDOUR_LUA LV2_BUNDLE
set -uo pipefail

ardour_lua="${1:?ardour7-lua}"
bundle="$(readlink -f "${2:?OPX-7.lv2}")"
here="$(cd "$(dirname "$0")" && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

failures=0
fail () { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# Ardour 7.3's ardour-lua, with no plug-in in the session at all, now and then dies of a
# segmentation fault in BackendPort::remove_connection while it unregisters ports: within
# close_session, or after the script has ended, in AudioEngine::stop -> DummyAudioBackend::stop.
# The second still counts when the script had closed the session and the plug-in's library
# was no longer loaded, so none of the plug-in's code can be on the stack; any other crash
# fails, the first too, as nothing then tells it from a fault of the plug-in.
run () {
    local phase="$1"
    # Only this bundle, and a home of its own, so installed copies and the user's Ardour
    # settings play no part.
    HOME="$work/home" LV2_PATH="$(dirname "$bundle")" SESSION_DIR="$work/session" PHASE="$phase" \
        timeout 60 "$ardour_lua" "$here/session.lua" > "$work/$phase.out" 2> "$work/$phase.err"
    local rc=$?
    grep "^opx7 " "$work/$phase.out"
    if [ $rc -eq 139 ] && grep -q "^opx7 session closed" "$work/$phase.out" \
        && grep -q "^opx7 plug-in library loaded after close: no" "$work/$phase.out"; then
        echo "NOTE: $phase: Ardour crashed (SIGSEGV) in its own shutdown, after the session had closed and the plug-in was unloaded"
    elif [ $rc -ne 0 ]; then
        cat "$work/$phase.out" "$work/$phase.err" >&2
        fail "$phase: ardour-lua exited with status $rc"
    fi
    grep -q "^opx7 plug-in library loaded after close: no" "$work/$phase.out" \
        || fail "$phase: the session did not close, or the plug-in stayed loaded after it closed"
}

# The three values the session sets, as Ardour's controls show them and as the plug-in's
# ports hold them.
check_controls () {
    local phase="$1" label value label_value
    for label_value in "Gain:60" "Peak Reduction:80" "Mode:1"; do
        label="${label_value%:*}" value="${label_value##*:}"
        grep -qx "opx7 control $label: shown $value, at the plug-in $value (label $label)" "$work/$phase.out" \
            || fail "$phase: Ardour does not show $label $value: $(grep "^opx7 control $label:" "$work/$phase.out")"
    done
}

# What was heard: with Peak Reduction 80 the sine is levelled by several dB each second,
# and the track's output carries audio.
check_playing () {
    local phase="$1"
    awk -v phase="$phase" '
        function number (x) { return x ~ /^-?[0-9]+(\.[0-9]+)?$/ }
        $2 == phase && $5 == "gain" {
            n++
            if (!number($7) || $7 < 3) bad = bad " " $7 " dB"
            if (!number($12) || $12 <= -60) silent = silent " " $12 " dBFS"
        }
        END {
            if (n != 2) { print phase ": " n + 0 " of 2 seconds of playing reported"; exit 1 }
            if (bad != "") { print phase ": gain reduction below 3 dB:" bad; exit 1 }
            if (silent != "") { print phase ": no audio at the track output:" silent; exit 1 }
        }' "$work/$phase.out" >&2 || fail "$phase: the plug-in did not level the sine"
}

# After the 2nd second of playing: the gain reduction and the track's output peak.
second2 () { awk -v phase="$1" '$2 == phase && $3 == 2 && $5 == "gain" { print $7, $12 }' "$work/$1.out"; }

run create
grep -q "^opx7 plug-in: OPX-7$" "$work/create.out" || fail "Ardour did not load OPX-7"
check_controls create
check_playing create
grep -q "^opx7 save returned 0$" "$work/create.out" || fail "Ardour did not save the session"

run reopen
grep -q "^opx7 plug-in: OPX-7$" "$work/reopen.out" || fail "the reopened session has no OPX-7"
check_controls reopen
check_playing reopen
# The same sines into the same settings: the same levelling, within the meter's ripple
# (Peak Reduction or Gain back at their defaults move the output by 10 dB or more).
read -r created_gr created_peak <<< "$(second2 create)"
read -r reopened_gr reopened_peak <<< "$(second2 reopen)"
awk -v a="${created_gr:-x}" -v b="${reopened_gr:-y}" -v c="${created_peak:-x}" -v d="${reopened_peak:-y}" \
    'BEGIN { exit !(a - b <= 1 && b - a <= 1 && c - d <= 0.5 && d - c <= 0.5) }' \
    || fail "the reopened session sounds different: gain reduction ${reopened_gr:-?} dB, output peak ${reopened_peak:-?} dBFS; when it was made ${created_gr:-?} dB, ${created_peak:-?} dBFS"

# Ardour reports what it dislikes about a plug-in on either stream; its lines that name no
# plug-in and are always there are left out.
grep -hv "^opx7 " "$work"/*.out "$work"/*.err \
    | grep -v -e "^\[WARNING\]: No synth for midi-audition found\.$" -e "^Butler drops pool trash$" \
        -e "^lua/[a-z]* .*call.slot.* via functor @" -e "^lua/[a-z]* queue call-slot using functor @" \
    > "$work/ardour-said" || true
if grep -Eiq "warn|error|lv2|lilv|plug-?in|opx|quillmoor" "$work/ardour-said"; then
    fail "Ardour complained:"
    grep -Ei "warn|error|lv2|lilv|plug-?in|opx|quillmoor" "$work/ardour-said" | sort | uniq -c >&2
fi

[ $failures -eq 0 ] && echo "ardour-session: passed"
exit $((failures > 0))
