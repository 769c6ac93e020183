#!/usr/bin/env bash
# DLLs planted in the program folder are never loaded: under the names of system DLLs that
# Windows does not take from System32 by itself, and with Windows' own search order forced for
# each name (WINEDLLOVERRIDES=<name>=n,b: the program folder first, as Windows looks), a DLL that
# leaves a file beside itself when loaded sits beside the real zel-tolvane.exe while its window
# makes an Apply typed by keyboard and while run mode provisions and starts the softphone, both
# against the reference server running natively on loopback. Neither may load one.
#   planted_dll_test.sh APPLET SOFTPHONE RUNTIME-DLLS PLANTED-DLL SERVER SOURCE-DIR CERT KEY PORT
#                       RUN-UNDER-WINE PREFIX
# APPLET is built for https://localhost:PORT with CERT as its CA bundle; SOFTPHONE the stand-in
# softphone, with the compiler's RUNTIME-DLLS ("|" between them); PLANTED-DLL the DLL to plant.
set -euo pipefail

if [[ -z ${TOLVANE_IN_XVFB:-} ]]; then
    TOLVANE_IN_XVFB=1 exec "$(dirname "$0")/../../support/programs/on-own-display" 1280x800x24 "$0" "$@"
fi

applet=$1
softphone=$2
runtime_dlls=$3
planted=$4
server=$5
source=$6
cert=$7
key=$8
port=$9
runner=${10}
export WINEPREFIX=${11}
source "$(dirname "$0")/wine_session.sh"

# What the exe delays (cmake/DelayImports.cmake), and what the system DLLs it uses load in turn:
# TLS and sign-in (Schannel, SSPI), certificates, proxies and name lookup, the window's controls,
# pictures and accessibility, and version.dll, which Wine's own system DLLs import.
names=(bcrypt crypt32 winhttp jsproxy dhcpcsvc iphlpapi dnsapi mswsock secur32 sspicli schannel
    ncrypt wintrust msasn1 cryptbase rsaenh netapi32 userenv version winmm comctl32 uxtheme dwmapi
    oleacc windowscodecs propsys)

program=$work/program
lay_out_program_folder "$program" "$applet"
cp "$softphone" "$program/Tolvane.exe"
IFS='|' read -r -a runtime <<<"$runtime_dlls"
cp "${runtime[@]}" "$program/"
overrides="mscoree,mshtml,winemenubuilder.exe="
for name in "${names[@]}"; do
    cp "$planted" "$program/$name.dll"
    overrides+=";$name=n,b"
done

# The applet under Wine with the program folder searched first for each planted name.
applet_in_program() {
    (cd "$program" && WINEDEBUG=-all WINEDLLOVERRIDES="$overrides" exec wine "$program/zel-tolvane.exe" "$@")
}

serve

# Fails for each planted DLL that has been loaded since the last look, and clears its trace.
check_planted() {
    local name
    for name in "${names[@]}"; do
        if [[ -e "$program/$name.dll.loaded" ]]; then
            fail "$1 loaded the planted $name.dll"
            rm "$program/$name.dll.loaded"
        fi
    done
}

# ---- The window: an Apply typed by keyboard, then closed ----
applet_in_program >"$work/window.out" 2>&1 &
probe=$!
find_window "$work/window.out"
xdotool type --delay 20 "demo.quorvan.example"
xdotool key Tab
xdotool type --delay 20 "1001"
xdotool key Tab
xdotool type --delay 20 "demo-1001"
xdotool key Return
wait_for "$work/window.out" "^$success" 600
xdotool windowfocus --sync "$window" key alt+F4
wait "$probe" || fail "the window ended with status $?"
probe=""
check_planted "the window"

# ---- Run mode, with the account the window saved: provisions and starts the softphone ----
status=0
applet_in_program run debug >"$work/run.out" 2>&1 || status=$?
[[ $status == 0 ]] || fail "run mode ended with status $status: $(cat "$work/run.out")"
grep -q "Updated Tolvane settings" "$work/run.out" || fail "run mode did not provision"
[[ -f "$program/softphone-record.txt" ]] || fail "run mode did not start the softphone"
check_planted "run mode"

if ((failures > 0)); then
    echo "$failures checks failed" >&2
    exit 1
fi
echo "all checks passed"
