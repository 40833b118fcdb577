#!/usr/bin/env bash
# Runs the unit tests of a sanitizer build directory under a virtual display.
#   address   <build dir>  every unit test, AddressSanitizer + UndefinedBehaviorSanitizer,
#                          leak checking at exit; the tests are split over as many processes
#                          as there are processors (OPX7_TEST_SHARDS), run side by side
#   thread    <build dir>  the threaded tests (gtest suites named Threaded*, built alone as
#                          opx7_threaded_tests), ThreadSanitizer
# Any report ends the run with a non-zero status. The hosting test is not run here: it
# loads the plug-in into its own process, which is not instrumented.
# opx7_tests replaces the global operator new/delete (it counts allocations) with ones on
# malloc/free, so AddressSanitizer sees every heap block through malloc and free: overflows,
# use after free, double frees and leaks are all caught, but a new[] released by delete
# (a mismatch of the C++ forms) is not. The fuzz targets keep the sanitizer's own operators.
set -euo pipefail

mode="${1:?address or thread}"
build="${2:?build directory}"

# One virtual display for the whole run, its processes included: xvfb-run started twice at
# once can pick the same display number.
if [[ -z "${OPX7_UNDER_XVFB:-}" ]]; then
    OPX7_UNDER_XVFB=1 exec xvfb-run -a "$0" "$@"
fi
here="$(cd "$(dirname "$0")" && pwd)"

# Symbolised stacks in the reports, when the LLVM symboliser is installed.
for symbolizer in /usr/lib/llvm-14/bin/llvm-symbolizer "$(command -v llvm-symbolizer || true)"; do
    if [[ -x "$symbolizer" ]]; then
        export ASAN_SYMBOLIZER_PATH="$symbolizer"
        break
    fi
done

case "$mode" in
    address)
        export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
        export LSAN_OPTIONS="suppressions=$here/lsan-suppressions.txt"
        export OPX7_STRESS_SCALE="${OPX7_STRESS_SCALE:-0.25}"
        tests="$build/tests/opx7_tests"
        filter="*"
        # Every test once, split over processes run side by side (the instrumented tests are
        # slow, and almost all of them use one thread).
        shards="${OPX7_TEST_SHARDS:-$(nproc)}"
        ;;
    thread)
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
        export OPX7_STRESS_SCALE="${OPX7_STRESS_SCALE:-0.1}"
        tests="$build/tests/opx7_threaded_tests"
        filter="Threaded*"
        # One process: these tests race their own threads against each other.
        shards=1
        ;;
    *)
        echo "unknown mode: $mode" >&2
        exit 2
        ;;
esac

start=$(date +%s)
status=0

if [[ "$shards" -le 1 ]]; then
    "$tests" --gtest_filter="$filter" || status=$?
else
    # Each shard's output is shown whole when all have ended, not interleaved.
    logs="$(mktemp -d)"
    trap 'rm -rf "$logs"' EXIT
    export GTEST_TOTAL_SHARDS="$shards"

    for ((shard = 0; shard < shards; ++shard)); do
        GTEST_SHARD_INDEX=$shard "$tests" --gtest_filter="$filter" > "$logs/$shard.log" 2>&1 &
    done

    for ((shard = 0; shard < shards; ++shard)); do
        wait -n || status=$?
    done

    for ((shard = 0; shard < shards; ++shard)); do
        echo "=== shard $((shard + 1)) of $shards"
        cat "$logs/$shard.log"
    done
fi

echo "$(basename "$tests") under the $mode sanitizer: exit status $status, $(($(date +%s) - start)) s"
exit "$status"
