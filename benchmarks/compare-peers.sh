#!/usr/bin/env bash
# OPX-7's cost beside peer limiters: the built OPX-7 LV2 bundle and each installed peer run
# in one lilv host (opx7_lv2_compare) on the same 60 s of stereo pink noise, in interleaved
# rounds, at 256- and 16-sample blocks; it prints each one's real-time factor and OPX-7's
# CPU time as a multiple of each peer's.
#
#   benchmarks/compare-peers.sh BUILD_DIR
#
# The peer that must be there is Calf Limiter (Debian's calf-plugins, installed by
# scripts/install-deps.sh bench); without it the comparison is skipped, not failed. LSP
# Limiter (lsp-plugins-lv2) and x42 dpl (x42-plugins) join when they are installed.
# OPX7_PEER_SECONDS, OPX7_PEER_ROUNDS and OPX7_PEER_BLOCKS change the run's length, its
# rounds and its block sizes.
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi

build_dir=$1
config=${CONFIG:-Release}
bundle="$build_dir/product/OPX7_artefacts/$config/LV2/OPX-7.lv2"
host="$build_dir/benchmarks/opx7_lv2_compare"
seconds=${OPX7_PEER_SECONDS:-60}
rounds=${OPX7_PEER_ROUNDS:-5}
blocks=${OPX7_PEER_BLOCKS:-256 16}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

if ! installed calf-plugins; then
    echo "peer comparison skipped: calf-plugins not installed"
    exit 0
fi

for needed in "$bundle/manifest.ttl" "$host"; do
    if [[ ! -e "$needed" ]]; then
        echo "$0: $needed is missing: build the OPX7_LV2 and opx7_lv2_compare targets first" >&2
        exit 1
    fi
done

# The OPX-7 under test is the build's own bundle: its folder goes first, and a copy in the
# user's ~/.lv2 stays out of the search path.
export LV2_PATH="$(cd "$(dirname "$bundle")" && pwd):/usr/lib/lv2"

# OPX-7 at its defaults, but with Peak Reduction half way, so the cell is working.
plugins=(--plugin https://quillmoor-audio.example/plugins/opx-7 --label "OPX-7" --set peak_reduction=50)

# Each peer at its defaults apart from the settings named; the signal's loud half goes
# over their 0 dBFS ceilings, so they limit too.
plugins+=(--plugin http://calf.sourceforge.net/plugins/Limiter --label "Calf Limiter, 4x oversampling"
    --set oversampling=4)

if installed lsp-plugins-lv2; then
    # Oversampling 15 is the listed "Full x4(2L)".
    plugins+=(--plugin http://lsp-plug.in/plugins/lv2/limiter_stereo --label "LSP Limiter Stereo, 4x oversampling"
        --set ovs=15)
fi

if installed x42-plugins; then
    plugins+=(--plugin "http://gareus.org/oss/lv2/dpl#stereo" --label "x42 dpl stereo, true peak"
        --set truepeak=1)
fi

for block in $blocks; do
    echo
    "$host" --seconds "$seconds" --rounds "$rounds" --block "$block" "${plugins[@]}"
done

echo
echo "Each row: seconds of audio per CPU second of the processing thread, best of the rounds"
echo "(median in brackets). Other load on the machine moves these figures; taking turns shares"
echo "it between the plug-ins, but on a busy machine the ratios still move by a fifth or more."
