#!/usr/bin/env bash
# Runs make targets one after another, as the test run's stages, and prints how long each
# took; stops at the first that fails (the table still printed), with its status.
#   run-stages.sh MAKE STAGE...
set -uo pipefail

make_command="$1"
shift
names=()
seconds=()
status=0

summary() {
    echo
    echo "Stage times:"
    local total=0
    for i in "${!names[@]}"; do
        printf '  %-20s %5d s\n' "${names[$i]}" "${seconds[$i]}"
        total=$((total + seconds[i]))
    done
    printf '  %-20s %5d s\n' "total" "$total"
}

for stage in "$@"; do
    start=$(date +%s)
    $make_command --no-print-directory "$stage"
    status=$?
    names+=("$stage$([[ $status -ne 0 ]] && echo ' (failed)')")
    seconds+=($(($(date +%s) - start)))
    if [[ $status -ne 0 ]]; then
        summary
        exit "$status"
    fi
done

summary
