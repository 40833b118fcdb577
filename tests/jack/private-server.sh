# Sourced by the JACK tests: a folder of their own ($work), a JACK server of their own (dummy
# backend, 48 kHz), so that a server the user runs plays no part, and a wait for what a test
# starts. Every process named with `stop_at_end PID` is stopped at the end, the latest first.

work="$(mktemp -d)"
stopped_at_end=()

stop_at_end() { stopped_at_end=("$1" "${stopped_at_end[@]}"); }

cleanup() {
    local status=$?
    for pid in "${stopped_at_end[@]}"; do
        if kill "$pid" 2>/dev/null; then
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$work"
    exit $status
}
trap cleanup EXIT

wait_for() { # DESCRIPTION SECONDS COMMAND...
    local what="$1" seconds="$2"
    shift 2
    for _ in $(seq $((seconds * 10))); do
        "$@" > /dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "FAILED: $what within ${seconds} s" >&2
    cat "$work"/*.log >&2 || true
    exit 1
}

start_private_server() { # NAME
    export JACK_DEFAULT_SERVER="$1-$$"
    # 1024-sample periods: without real-time scheduling, 256-sample ones made a loaded
    # two-core machine skip cycles in most takes.
    jackd --no-realtime --no-mlock --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 > "$work/jackd.log" 2>&1 &
    stop_at_end $!
    wait_for "the JACK server starts" 20 jack_lsp system:playback_1
}
