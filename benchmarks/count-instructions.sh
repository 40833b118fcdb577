#!/usr/bin/env bash
# Instructions per stereo sample of the engine, counted by callgrind inside the engine's
# process calls only: a long and a short run of opx7_instructions, their difference divided
# by the samples between them, so what every run does once cancels; then that difference
# per function, to see what the compiler really emitted. BLOCK is the host's block size
# (512 unless given); KERNEL "baseline" forces that kernel, "" leaves the widest one.
#   count-instructions.sh OPX7_INSTRUCTIONS [RATE] [LONG_SECONDS] [SHORT_SECONDS] [KERNEL] [BLOCK]
set -euo pipefail

exe="${1:?path to opx7_instructions}"
rate="${2:-44100}"
long="${3:-8}"
short="${4:-4}"
kernel="${5:-}"
block="${6:-512}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

for seconds in "$long" "$short"; do
    valgrind --tool=callgrind --toggle-collect='*OPX7Dsp::processFloat*' --callgrind-out-file="$out/cg.$seconds" \
        "$exe" "$seconds" "$rate" $kernel "$block" >/dev/null 2>"$out/log.$seconds" \
        || { cat "$out/log.$seconds" >&2; exit 1; }
done

# Per function (inclusive of nothing): "Ir name" lines.
functions() {
    callgrind_annotate --threshold=100 --inclusive=no "$1" 2>/dev/null \
        | awk '/^ *[0-9,]+ +\(/ && !/PROGRAM TOTALS/ { ir = $1; gsub(",", "", ir); line = $0; sub(/^[^)]*\) +/, "", line); sub(/ \[[^]]*\]$/, "", line); print ir "\t" line }'
}

total() {
    # awk reads to the end: leaving early would cut callgrind_annotate off mid-write, and
    # pipefail would take that for a failure.
    callgrind_annotate "$1" 2>/dev/null | awk '/PROGRAM TOTALS/ && !seen { gsub(",", "", $1); print $1; seen = 1 }'
}

samples=$(awk -v r="$rate" -v a="$long" -v b="$short" 'BEGIN { printf "%d", (int (r * a) - int (r * b)) }')
longTotal=$(total "$out/cg.$long")
shortTotal=$(total "$out/cg.$short")

awk -v a="$longTotal" -v b="$shortTotal" -v n="$samples" -v r="$rate" -v la="$long" -v sh="$short" -v bl="$block" 'BEGIN {
    printf "Engine instructions per stereo sample at %g Hz, %d-sample blocks (callgrind, %g s run minus %g s run): %.1f\n", r, bl, la, sh, (a - b) / n }'

echo "Largest shares per stereo sample:"
join -t $'\t' -1 2 -2 2 -a 1 -e 0 -o 0,1.1,2.1 \
    <(functions "$out/cg.$long" | sort -t $'\t' -k2,2) \
    <(functions "$out/cg.$short" | sort -t $'\t' -k2,2) \
    | awk -F '\t' -v n="$samples" '{ d = ($2 - $3) / n; if (d >= 1) printf "%10.1f  %s\n", d, $1 }' \
    | sort -rn | head -n 15
