#!/usr/bin/env bash
# Checks the Debian package as a user would meet it, without installing it into this
# machine: unpacks it into a temporary root, loads the unpacked VST3 and LV2 through the
# hosting test, renders the demo with the unpacked opx7-render, reads its manual page, and
# validates the desktop entry; lintian must find no error.
#   check-package.sh PACKAGE.deb HOSTING_TEST
# Run under a display (xvfb-run), as the hosting test opens the editors.
set -euo pipefail

deb="$(readlink -f "${1:?package}")"
hosting="$(readlink -f "${2:?hosting test executable}")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"
failures=0

step() { printf '\n== %s\n' "$*"; }
fail() { printf 'FAILED: %s\n' "$*" >&2; failures=$((failures + 1)); }

step "unpack $(basename "$deb")"
dpkg-deb -x "$deb" "$root"
for f in usr/lib/vst3/OPX-7.vst3/Contents/x86_64-linux/OPX-7.so usr/lib/lv2/OPX-7.lv2/manifest.ttl \
         usr/bin/opx-7 usr/bin/opx7-render usr/share/applications/opx-7.desktop \
         usr/share/icons/hicolor/256x256/apps/opx-7.png usr/share/icons/hicolor/48x48/apps/opx-7.png \
         usr/share/man/man1/opx7-render.1.gz usr/share/man/man1/opx-7.1.gz \
         usr/share/doc/opx-7/copyright usr/share/doc/opx-7/OPX-7.pdf; do
    [[ -e "$root/$f" ]] || fail "$f is not in the package"
done

[[ "$(head -c 5 "$root/usr/share/doc/opx-7/OPX-7.pdf" 2>/dev/null)" == "%PDF-" ]] || fail "the manual is not a PDF"

step "every library the unpacked binaries link is found"
for f in "$root/usr/bin/opx-7" "$root/usr/bin/opx7-render" "$root"/usr/lib/vst3/OPX-7.vst3/Contents/*/OPX-7.so "$root/usr/lib/lv2/OPX-7.lv2/libOPX-7.so"; do
    if ldd "$f" | grep -q "not found"; then
        fail "$(basename "$f") links a library this machine lacks: $(ldd "$f" | grep 'not found' | tr -s ' \t' ' ')"
    fi
done

step "the Standalone speaks JACK where a JACK library is installed"
# Opened at run time, so no linker records it: the backend's own library name in the
# binary, and the package's relations, are what show it.
grep -qa "libjack.so.0" "$root/usr/bin/opx-7" || fail "the Standalone has no JACK backend"
relations="$(dpkg-deb -f "$deb" Recommends Suggests)"
grep -q "^Recommends:.*libjack-jackd2-0 | libjack-0.125" <<< "$relations" || fail "the package does not recommend a JACK library: $relations"
grep -q "^Suggests:.*jackd2" <<< "$relations" || fail "the package does not suggest a JACK server: $relations"

step "the unpacked plug-ins in the hosting test"
# The LV2 plug-in's URI, as its unpacked manifest declares it.
uri="$(awk '/^</ { subject = $1 } /a lv2:Plugin/ { gsub (/[<>]/, "", subject); print subject; exit }' "$root/usr/lib/lv2/OPX-7.lv2/manifest.ttl")"
[[ -n "$uri" ]] || fail "the LV2 manifest declares no plug-in"
mkdir -p "$work/home"
if ! HOME="$work/home" "$hosting" "--vst3=$root/usr/lib/vst3/OPX-7.vst3" "--lv2=$root/usr/lib/lv2/OPX-7.lv2" \
        "--lv2-uri=$uri" "--render=$root/usr/bin/opx7-render"; then
    fail "the hosting test on the unpacked plug-ins"
fi

step "the unpacked opx7-render --demo"
if HOME="$work/home" "$root/usr/bin/opx7-render" --demo "$work/demo.wav" > "$work/demo.log" 2>&1; then
    cat "$work/demo.log"
    for f in demo.wav demo-input.wav demo.png; do
        [[ -s "$work/$f" ]] || fail "opx7-render --demo wrote no $f"
    done
else
    cat "$work/demo.log" >&2
    fail "opx7-render --demo"
fi

step "the manual pages"
for page in opx7-render opx-7; do
    text="$(MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2> "$work/man.err")" || fail "man -l $page"
    [[ -s "$work/man.err" ]] && { cat "$work/man.err" >&2; fail "man -l $page warned"; }
    grep -q "NAME" <<< "$text" || fail "$page's manual page shows no NAME section"
    echo "$page: $(wc -l <<< "$text") lines"
done
MANWIDTH=80 man -l "$root/usr/share/man/man1/opx7-render.1.gz" 2>/dev/null | grep -q -- "--peak-reduction" \
    || fail "opx7-render's manual page does not document --peak-reduction"

step "the desktop entry"
desktop-file-validate "$root/usr/share/applications/opx-7.desktop" || fail "desktop-file-validate"
grep -qx "Exec=opx-7" "$root/usr/share/applications/opx-7.desktop" || fail "the desktop entry does not start opx-7"
grep -qx "Categories=AudioVideo;Audio;" "$root/usr/share/applications/opx-7.desktop" || fail "the desktop entry's categories"

step "lintian"
lintian_out="$(lintian "$deb" 2>&1 | grep -v "running with root privileges" || true)"
printf '%s\n' "${lintian_out:-no tags}"
if grep -q "^E:" <<< "$lintian_out"; then
    fail "lintian found errors"
fi

if [[ $failures -gt 0 ]]; then
    printf '\n%d package check(s) failed\n' "$failures" >&2
    exit 1
fi
printf '\nThe package checks passed.\n'
