# What the window tests under Wine share, sourced by them: the window's texts, a scratch folder,
# failures counted, one Wine server for the run, finding the window and waiting for a line, the
# reference server and the softphone's program folder. The sourcing script sets $runner
# (cmake/run-under-wine) and exports WINEPREFIX first; those that serve or lay out a program
# folder also set $server, $source (the project), $cert, $key and $port.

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

# Starts the reference server with ARGUMENTS and waits until it listens; one that does not ends
# the test.
serve() {
    "$server" --data "$source/tools/provisioning-server/sample-data" --cert "$cert" --key "$key" \
        --host 127.0.0.1 --port "$port" "$@" >"$work/server.out" 2>&1 &
    served=$!
    for _ in $(seq 100); do
        grep -qs "listening on" "$work/server.out" && return 0
        sleep 0.1
    done
    cat "$work/server.out" >&2
    echo "the reference server did not start" >&2
    exit 1
}

stop_serving() {
    kill "$served" 2>/dev/null || true
    wait "$served" 2>/dev/null || true
    served=""
}

# Lays out the softphone's program folder PROGRAM: APPLET as zel-tolvane.exe, its pictures and
# the three databases from the fixture's schema.
lay_out_program_folder() {
    local program=$1 applet=$2 sql
    mkdir -p "$program"
    cp "$applet" "$program/zel-tolvane.exe"
    cp -r "$source/assets" "$program/assets"
    awk -v dir="$program" '/^-- file: /{file = dir "/" $3 ".sql"; next} file {print > file}' \
        "$source/tests/support/fixtures/schema.sql"
    for sql in "$program"/*.sql; do
        sqlite3 "${sql%.sql}" <"$sql"
        rm "$sql"
    done
}
