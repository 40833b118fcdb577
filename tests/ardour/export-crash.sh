#!/usr/bin/env bash
# Not a CI test: shows that Ardour 7.3's ardour-lua now and then aborts in its own export
# path (glibc heap-corruption messages) whether or not OPX-7 is in the session. Runs the
# session of session.lua, with an export of the mix before saving, N times with OPX-7 and N
# times with no plug-in, and prints each run's exit status and how far the script got.
#   export-crash.sh ARDOUR_LUA LV2_BUNDLE [N]
set -uo pipefail

ardour_lua="${1:?ardour7-lua}"
bundle="$(readlink -f "${2:?OPX-7.lv2}")"
runs="${3:-10}"
here="$(cd "$(dirname "$0")" && pwd)"

for setup in opx7 none; do
    failed=0
    for i in $(seq 1 "$runs"); do
        work="$(mktemp -d)"
        mkdir -p "$work/home"
        HOME="$work/home" LV2_PATH="$(dirname "$bundle")" SESSION_DIR="$work/session" PHASE=create EXPORT=1 \
            NO_PLUGIN="$([ $setup = none ] && echo 1)" \
            timeout 60 "$ardour_lua" "$here/session.lua" > "$work/out" 2> "$work/err"
        rc=$?
        [ $rc -eq 0 ] || failed=$((failed + 1))
        last="$(grep "^opx7 " "$work/out" | tail -1 | cut -c6-)"
        glibc="$(grep -m1 -E "^(free|malloc|double free|corrupted|munmap_chunk)" "$work/err")"
        printf '%-5s run %2d: exit %3d, last line "%s"%s\n' "$setup" "$i" "$rc" "$last" "${glibc:+, glibc: $glibc}"
        rm -rf "$work"
    done
    echo "$setup: $failed of $runs runs exited non-zero"
done
