#!/usr/bin/env bash
# The real zel-tolvane.exe's window under Wine on a virtual X display, against the reference
# server running natively on loopback: an Apply typed by keyboard saves the sealed configuration
# file and writes the softphone's databases; the window closed in the middle of an Apply ends the
# applet at once and leaves the configuration file whole.
#   applet_test.sh APPLET SERVER SOURCE-DIR CERT KEY PORT RUN-UNDER-WINE PREFIX
# APPLET is built for https://localhost:PORT with CERT as its CA bundle; SERVER is the native
# reference server; SOURCE-DIR the project (assets, the softphone fixture, the sample account).
set -euo pipefail

if [[ -z ${TOLVANE_IN_XVFB:-} ]]; then
    TOLVANE_IN_XVFB=1 exec "$(dirname "$0")/../../support/programs/on-own-display" 1280x800x24 "$0" "$@"
fi

applet=$1
server=$2
source=$3
cert=$4
key=$5
port=$6
runner=$7
export WINEPREFIX=$8
source "$(dirname "$0")/wine_session.sh"

open_window() {
    (cd "$program" && exec "$runner" "$WINEPREFIX" "$program/zel-tolvane.exe" >"$1" 2>&1) &
    probe=$!
    find_window "$1"
}

# The softphone's program folder: the applet, its pictures and the three databases.
program=$work/program
lay_out_program_folder "$program" "$applet"
contacts_before=$(sqlite3 "$program/AddressBook.sqlite" "SELECT count(*) FROM Contact")

# ---- An Apply typed by keyboard provisions the folder ----
serve
open_window "$work/applied.out"
xdotool type --delay 20 "demo.quorvan.example"
xdotool key Tab
xdotool type --delay 20 "1001"
xdotool key Tab
xdotool type --delay 20 "demo-1001"
xdotool key Return
wait_for "$work/applied.out" "^$success" 600
printf 'nothing copied' | xclip -selection clipboard
xdotool mousemove --window "$window" 300 399 click 1 key Home shift+End ctrl+c
sleep 0.3
[[ $(xclip -o -selection clipboard) == "$success" ]] || fail "the status line does not read '$success'"
[[ $(head -c 6 "$program/zel_tolvane.config") == ZELTVC ]] ||
    fail "zel_tolvane.config is not the sealed file"
grep -q "demo-1001" "$program/zel_tolvane.config" && fail "the password is readable in the file"
grep -q "demo-1001" "$work/applied.out" && fail "the password reached standard output"
contacts=$(sqlite3 "$program/AddressBook.sqlite" "SELECT count(*) FROM Contact")
((contacts > contacts_before)) || fail "the address book was not written ($contacts contacts)"
theme=$(sqlite3 "$program/Config.sqlite" "SELECT Val FROM Settings WHERE Name = 'Theme'")
[[ $theme != Default ]] || fail "the settings were not written"
xdotool windowfocus --sync "$window" key alt+F4
wait "$probe" || fail "the applet ended with status $? after its window was closed"
probe=""
stop_serving

# ---- Closed during an Apply: the applet ends at once, the configuration file stays whole ----
serve --delay-ms 60000
cp "$program/zel_tolvane.config" "$work/config-before"
open_window "$work/closed.out"
xdotool key Return
# The configuration is saved before the request goes out; the server holds its answer back.
wait_for "$work/closed.out" "^Generating provisioning request" 600
sleep 1
xdotool windowfocus --sync "$window" key alt+F4
status=0
wait "$probe" || status=$?
probe=""
[[ $status == 0 ]] || fail "closed mid-Apply, the applet ended with status $status"
grep -q "Requested provisioning from" "$work/closed.out" && fail "the Apply ran on"
stop_serving
# The stored account loads again in full (an unknown argument loads it and stops).
(cd "$program" && "$runner" "$WINEPREFIX" "$program/zel-tolvane.exe" check >"$work/check.out" 2>&1) ||
    true
grep -q "Loaded Config: &{Domain:demo.quorvan.example SipUsername:1001 " "$work/check.out" ||
    fail "the configuration file does not load after the close: $(cat "$work/check.out")"

if ((failures > 0)); then
    echo "$failures checks failed" >&2
    exit 1
fi
echo "all checks passed"
