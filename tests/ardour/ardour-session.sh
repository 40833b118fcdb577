#!/usr/bin/env bash
# OPX-7's LV2 in a headless Ardour session (Dummy backend, a 48 kHz sine on a track with the
# plug-in): the plug-in loads and processes, and Ardour's standard error carries none of the
# warnings it prints for values of properties a user cannot set.
#   ardour-session.sh ARDOUR_LUA LV2_BUNDLE
set -euo pipefail

ardour_lua="${1:?ardour7-lua}"
bundle="$(readlink -f "${2:?OPX-7.lv2}")"
here="$(cd "$(dirname "$0")" && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

# Only this bundle, and a home of its own, so installed copies and the user's Ardour
# settings play no part.
HOME="$work/home" LV2_PATH="$(dirname "$bundle")" SESSION_DIR="$work/session" \
    timeout 120 "$ardour_lua" "$here/session.lua" > "$work/out" 2> "$work/err" || {
    cat "$work/out" "$work/err" >&2
    echo "FAILED: the Ardour session did not run to its end" >&2
    exit 1
}

grep -E "^(plug-in|after)" "$work/out"
echo "Ardour's standard error, line counts:"
sort "$work/err" | uniq -c | sort -rn | sed 's/^/  /'

failures=0
grep -q "^plug-in: OPX-7" "$work/out" || { echo "FAILED: Ardour did not load OPX-7" >&2; failures=1; }
grep -q "^after 4 s: track output peak -[0-9]" "$work/out" || { echo "FAILED: no audio came through the plug-in" >&2; failures=1; }
if grep -q "patch:Set for unknown property" "$work/err"; then
    echo "FAILED: $(grep -c "patch:Set for unknown property" "$work/err") warnings for values of unknown properties" >&2
    failures=1
fi
exit $failures
