#!/usr/bin/env bash
# Runs every fuzz target of a fuzzing build directory for a bounded time, each on a copy of
# its committed corpus (new inputs never land in the repository). Any crash, leak, timeout
# or exhausted memory ends the run with a non-zero status; the input that did it is kept in
# <build dir>/fuzz-artifacts/<target>/.
#   tests/fuzz/run-fuzzers.sh <build dir> [seconds per target, default 60]
set -euo pipefail

build="${1:?build directory}"
seconds="${2:-60}"
here="$(cd "$(dirname "$0")" && pwd)"

for symbolizer in /usr/lib/llvm-14/bin/llvm-symbolizer "$(command -v llvm-symbolizer || true)"; do
    if [[ -x "$symbolizer" ]]; then
        export ASAN_SYMBOLIZER_PATH="$symbolizer"
        break
    fi
done

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$here/../sanitizers/lsan-suppressions.txt"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The targets run side by side, as many at a time as there are processors (each is one
# thread), so every target still gets its full time on a processor of its own.
parallel="${OPX7_FUZZ_JOBS:-$(nproc)}"

fuzz() {
    local target="$1"
    local corpus="$work/$target"
    local artifacts="$build/fuzz-artifacts/$target"
    mkdir -p "$corpus" "$artifacts"
    cp -R "$here/corpus/$target/." "$corpus/"

    # Inputs up to 1 MiB, the most the settings reader accepts, offered from the start:
    # libFuzzer's default of about 4 KB, grown slowly, never nests deep enough to exhaust a
    # recursive parser's stack within a run.
    local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                   -max_len=1048576 -len_control=0 -artifact_prefix="$artifacts/")
    if [[ -f "$here/$target.dict" ]]; then
        options+=(-dict="$here/$target.dict")
    fi

    "$build/tests/fuzz/opx7_fuzz_$target" "${options[@]}" "$corpus" > "$work/$target.log" 2>&1
}

for target in state settings parameter_text audio_input; do
    while [[ $(jobs -rp | wc -l) -ge $parallel ]]; do
        wait -n || true
    done
    { fuzz "$target" && echo 0 || echo $?; } > "$work/$target.status" &
done
wait

# Each target's output is shown whole, in order, not interleaved with the others'.
status=0
for target in state settings parameter_text audio_input; do
    result="$(cat "$work/$target.status")"
    echo "=== opx7_fuzz_$target for $seconds s: exit status $result"
    cat "$work/$target.log"
    if [[ "$result" != 0 ]]; then
        status=1
    fi
done

exit "$status"
