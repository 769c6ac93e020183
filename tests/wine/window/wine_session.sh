# What both window tests under Wine share, sourced by them: the window's texts, a scratch folder,
# failures counted, one Wine server for the run, finding the window and waiting for a line.
# The sourcing script sets $runner (cmake/run-under-wine) and exports WINEPREFIX first.

title="Quorvan Phone System Tolvane Provisioning"
success="Config saved successfully - You can now close this application!"

work=$(mktemp -d)
failures=0
probe=""
served=""
cleanup() {
    if [[ -n $probe ]]; then kill "$probe" 2>/dev/null || true; fi
    if [[ -n $served ]]; then kill "$served" 2>/dev/null || true; fi
    # The prefix is the test's own: its server and whatever still runs in it go.
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

# One Wine server for the whole run, on this display (one left from an earlier run would still
# draw on that run's), its services up and a checked start before the test begins: a failed
# start ends the test here, said as such. The first start makes the prefix.
"$(dirname "$runner")/start-wine-server" "$WINEPREFIX"

# Sets $window to the visible window with the applet's title, once it shows, and gives it the
# focus; without one, prints LOG and ends the test.
find_window() {
    local log=$1
    window=""
    for _ in $(seq 300); do
        window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1) || true
        [[ -n $window ]] && break
        sleep 0.1
    done
    if [[ -z $window ]]; then
        cat "$log" >&2
        echo "the window did not open" >&2
        exit 1
    fi
    xdotool windowfocus --sync "$window"
    sleep 0.5  # its first paint
}

# Waits until FILE holds a line matching PATTERN (grep -E), for up to TENTHS tenths of a second
# (default 300).
wait_for() {
    local file=$1 pattern=$2 tenths=${3:-300}
    for _ in $(seq "$tenths"); do
        grep -qE "$pattern" "$file" && return 0
        sleep 0.1
    done
    fail "no line matching '$pattern' in $file:"
    cat "$file" >&2
    return 1
}
