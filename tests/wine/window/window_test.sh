#!/usr/bin/env bash
# The Windows window under Wine on a virtual X display, driven with xdotool as a person would and
# read back from its pixels, its standard output and the clipboard (the status line is a read-only
# entry whose text can be copied), and heard as a screen reader hears it; then the applet's run
# mode without its softphone.
#   window_test.sh PROGRAM ASSETS RUN-UNDER-WINE PREFIX READER APPLET
# PROGRAM opens the window with an Apply of its own (window_probe.cpp); READER listens to it from
# another process (screen_reader_probe.cpp); APPLET is zel-tolvane.exe. With TOLVANE_SHOTS=FOLDER
# it also saves the window's pictures there.
set -euo pipefail

if [[ -z ${TOLVANE_IN_XVFB:-} ]]; then
    TOLVANE_IN_XVFB=1 exec "$(dirname "$0")/../../support/programs/on-own-display" 1280x800x24 "$0" "$@"
fi

program=$1
assets=$2
runner=$3
export WINEPREFIX=$4
reader=$5
applet=$6
source "$(dirname "$0")/wine_session.sh"

# ---- Helpers ----

# Starts the program in FOLDER with ARGUMENTS, its output in FOLDER/out and FOLDER/err, and sets
# $window to its window.
open_window() {
    local folder=$1
    shift
    (cd "$folder" && exec "$runner" "$WINEPREFIX" "$program" "$@" >out 2>err) &
    probe=$!
    find_window "$folder/err"
}

# Closes the window as a user does, with KEY (default Alt+F4), and expects the program to end
# with status 0.
close_window() {
    xdotool windowfocus --sync "$window" key "${1:-alt+F4}"
    local status=0
    wait "$probe" || status=$?
    [[ $status == 0 ]] || fail "the program ended with status $status after the window was closed"
}

# Waits until FILE holds COUNT lines matching PATTERN (grep -E).
wait_count() {
    local file=$1 pattern=$2 count=$3
    for _ in $(seq 300); do
        (($(grep -cE "$pattern" "$file") >= count)) && return 0
        sleep 0.1
    done
    fail "fewer than $count lines matching '$pattern' in $file:"
    cat "$file" >&2
    return 1
}

# The status line's text, copied from it.
status_line() {
    printf 'nothing copied' | xclip -selection clipboard
    xdotool mousemove --window "$window" 300 399 click 1 key Home shift+End ctrl+c
    sleep 0.3
    xclip -o -selection clipboard
}

shoot() {
    import -window "$window" "$1"
}

# "R,G,B" of the pixel at X,Y of a picture.
pixel() {
    convert "$1" -format "%[fx:int(255*p{$2,$3}.r+0.5)],%[fx:int(255*p{$2,$3}.g+0.5)],%[fx:int(255*p{$2,$3}.b+0.5)]" info:
}

# The darkest red value in a rectangle W×H at X,Y.
darkest() {
    convert "$1" -crop "$2x$3+$4+$5" +repage -format "%[fx:int(255*minima.r+0.5)]" info:
}

# ---- The missing icon: said in a message box and on standard error, exit status 2 ----
# Neither the working folder nor the program's own folder has the pictures: a windowed program
# has no console, so the reason shows in a message box, which a person dismisses.
mkdir "$work/bare"
(cd "$work/bare" && exec "$runner" "$WINEPREFIX" "$program" >out 2>err) &
probe=$!
box=""
for _ in $(seq 300); do
    box=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1) || true
    [[ -n $box ]] && break
    sleep 0.1
done
if [[ -n $box ]]; then
    eval "$(xdotool getwindowgeometry --shell "$box")"
    [[ "$WIDTH×$HEIGHT" != "760×415" ]] || fail "without its icon the window itself opened"
    sleep 0.5
    xdotool windowfocus --sync "$box" key Return
else
    fail "without its icon nothing on the screen said why"
    kill "$probe" 2>/dev/null || true
fi
status=0
wait "$probe" || status=$?
probe=""
[[ $status == 2 ]] || fail "without its icon the program ended with status $status, not 2"
grep -q "assets/zel-app-icon-256.png" "$work/bare/err" ||
    fail "the error does not name the icon's path: $(cat "$work/bare/err")"

# ---- Started from another folder: the pictures beside the program are found ----
# As a shortcut or an autostart entry with another start folder starts it.
mkdir -p "$work/installed" "$work/elsewhere"
cp "$program" "$work/installed/"
cp -r "$assets" "$work/installed/assets"
(cd "$work/elsewhere" && exec "$runner" "$WINEPREFIX" "$work/installed/$(basename "$program")" \
    >out 2>err) &
probe=$!
find_window "$work/elsewhere/err"
close_window
probe=""

# ---- Layout: title, client size, bands, rows, button, picture (at 96 DPI) ----
mkdir "$work/layout"
cp -r "$assets" "$work/layout/assets"
open_window "$work/layout" demo.quorvan.example 1001 demo-1001
eval "$(xdotool getwindowgeometry --shell "$window")"
[[ "$WIDTH×$HEIGHT" == "760×415" ]] || fail "client area $WIDTH×$HEIGHT, not 760×415"
[[ $(xdotool getwindowname "$window") == "$title" ]] || fail "title"
shot=$work/idle.png
shoot "$shot"
if [[ -n ${TOLVANE_SHOTS:-} ]]; then cp "$shot" "$TOLVANE_SHOTS/window-windows-idle.png"; fi

grey=222,222,222
header=169,169,169
band=88,88,88
# X Y colour: "!" before a colour means any other colour. Rows begin at 127, 177 and 227, each
# 37 high; entries span x 278 to 671, the button begins at 274, 291.
checks=(
    "0 0 $header" "759 99 $header" "0 100 $grey" "759 100 $grey"
    "0 382 $grey" "0 383 $band" "759 414 $band"
)
for top in 127 177 227; do
    checks+=("277 $((top + 18)) $grey" "278 $((top + 18)) !$grey" "671 $((top + 18)) !$grey"
        "672 $((top + 18)) $grey" "400 $((top - 1)) $grey" "400 $top !$grey"
        "400 $((top + 36)) !$grey" "400 $((top + 37)) $grey")
done
checks+=("273 309 $grey" "274 309 !$grey" "300 290 $grey" "300 291 !$grey" "300 327 !$grey"
    "300 328 $grey")
for check in "${checks[@]}"; do
    read -r x y want <<<"$check"
    got=$(pixel "$shot" "$x" "$y")
    if [[ $want == !* ]]; then
        [[ $got != "${want#!}" ]] || fail "pixel $x,$y is $got"
    else
        [[ $got == "$want" ]] || fail "pixel $x,$y is $got, not $want"
    fi
done
# Labels begin at 71 (nothing of them left of it), the version line and the status text at 26.
[[ $(darkest "$shot" 71 137 0 127) -ge 222 ]] || fail "something dark left of the labels"
for top in 127 177 227; do
    [[ $(darkest "$shot" 4 37 71 "$top") -le 100 ]] || fail "no label text at 71,$top"
    # The stored account shows from the entries' left end.
    [[ $(darkest "$shot" 30 27 282 $((top + 5))) -le 100 ]] || fail "no text in the entry at $top"
done
[[ $(darkest "$shot" 26 53 0 330) -ge 222 ]] || fail "something dark left of the version line"
[[ $(darkest "$shot" 6 19 26 346) -le 180 ]] || fail "no version text at 26,346"
# The header picture at its natural size, 22 + 4 from the left, centred in the band.
convert "$assets/header.png" -background "rgb($header)" -flatten "$work/header-expected.png"
convert "$shot" -crop 420x72+26+14 +repage "$work/header-shown.png"
differing=$(compare -fuzz 1% -metric AE "$work/header-shown.png" "$work/header-expected.png" \
    null: 2>&1 || true)
[[ $differing == 0 ]] || fail "$differing pixels of the header picture differ"
# Esc closes it, as the close box does.
close_window Escape

# ---- Keyboard only: tab order, the show/hide toggle, Space and Return apply ----
mkdir "$work/keys"
cp -r "$assets" "$work/keys/assets"
open_window "$work/keys"
# The focus starts in the domain entry.
xdotool type --delay 20 "demo.quorvan.example"
xdotool key Tab
xdotool type --delay 20 "1001"
xdotool key Tab
xdotool type --delay 20 "demo-1001"
# Masked, the password cannot be copied; Tab reaches the toggle, Space shows the password, and
# then it can.
printf 'nothing copied' | xclip -selection clipboard
xdotool key shift+Home ctrl+c
sleep 0.3
[[ $(xclip -o -selection clipboard) == "nothing copied" ]] || fail "the masked password was copied"
xdotool key Tab space shift+Tab ctrl+c
sleep 0.3
[[ $(xclip -o -selection clipboard) == "demo-1001" ]] || fail "the toggle did not show the password"
# Return on the toggle presses it too: the password is masked again, and nothing is sent.
printf 'nothing copied' | xclip -selection clipboard
xdotool key Tab Return shift+Tab shift+Home ctrl+c
sleep 0.3
[[ $(xclip -o -selection clipboard) == "nothing copied" ]] ||
    fail "Return on the toggle did not mask the password"
grep -q '^apply: ' "$work/keys/out" && fail "Return on the toggle applied"
# Then the button, where Space applies.
xdotool key Tab Tab space
wait_for "$work/keys/out" "^$success\$"
sleep 0.3
shoot "$work/applied.png"
if [[ -n ${TOLVANE_SHOTS:-} ]]; then cp "$work/applied.png" "$TOLVANE_SHOTS/window-windows-applied.png"; fi
[[ $(grep -c '^apply: ' "$work/keys/out") == 1 ]] || fail "Space on the button: not one Apply"
grep -qx "apply: demo.quorvan.example|1001|demo-1001" "$work/keys/out" || fail "the entries were not read"
# Return in an entry applies again.
xdotool key shift+Tab shift+Tab Return
wait_count "$work/keys/out" "^apply: demo.quorvan.example\|1001\|demo-1001\$" 2
wait_count "$work/keys/out" "^$success\$" 2
sleep 0.3
[[ $(status_line) == "$success" ]] || fail "the status line does not read '$success'"
close_window

# ---- Input during an Apply waits, in order; a held tap applies again afterwards ----
mkdir "$work/held"
cp -r "$assets" "$work/held/assets"
open_window "$work/held" hold.example 10 pw
xdotool key Return
wait_for "$work/held/out" "^apply: hold.example\|10\|pw\$"
shoot "$work/before.png"
convert "$work/before.png" -crop 394x37+278+177 +repage "$work/user-before.png"
# Tab to the user entry, type at its end, then Return: all held while the Apply runs.
xdotool key Tab End
xdotool type --delay 20 "07"
xdotool key Return
sleep 1  # the keys arrive
shoot "$work/during.png"
convert "$work/during.png" -crop 394x37+278+177 +repage "$work/user-during.png"
[[ $(compare -metric AE "$work/user-before.png" "$work/user-during.png" null: 2>&1 || true) == 0 ]] ||
    fail "typing showed during the Apply"
[[ $(grep -c '^apply: ' "$work/held/out") == 1 ]] || fail "a second Apply began during the first"
touch "$work/held/release"
wait_for "$work/held/out" "^apply: hold.example\|1007\|pw\$"
# A click on the button during the second Apply is held too.
xdotool mousemove --window "$window" 340 309 click 1
sleep 1
[[ $(grep -c '^apply: ' "$work/held/out") == 2 ]] || fail "the held click applied at once"
touch "$work/held/release"
wait_count "$work/held/out" "^apply: " 3
touch "$work/held/release"
wait_count "$work/held/out" "^$success\$" 3
# Each Apply ends before the next begins.
order=$(grep -E "^(apply: |$success)" "$work/held/out" | sed -e 's/^apply: .*/A/' -e "s/^$success\$/S/" | tr -d '\n')
[[ $order == ASASAS ]] || fail "Applies overlapped or went missing: $order"
close_window

# ---- A failed Apply says why on the status line ----
mkdir "$work/failed"
cp -r "$assets" "$work/failed/assets"
open_window "$work/failed" fail.example 10 pw
xdotool key Return
wait_for "$work/failed/out" "^Error saving config: "
sleep 0.3
shoot "$work/failed.png"
if [[ -n ${TOLVANE_SHOTS:-} ]]; then cp "$work/failed.png" "$TOLVANE_SHOTS/window-windows-failed.png"; fi
shown=$(status_line)
[[ $shown == "Error saving config: received non-200 response: 404" ]] ||
    fail "the status line does not show the failure: $shown"
close_window

# ---- A message wider than the status line: one line inside the band, scrolled by the wheel ----
mkdir "$work/long"
cp -r "$assets" "$work/long/assets"
open_window "$work/long" long.example 10 pw
xdotool key Return
wait_for "$work/long/out" "^Error saving config: .*\(end\)\$"
sleep 0.3
shoot "$work/long-start.png"
# The text stays between the band's edges, and nothing of it shows above the band.
[[ $(darkest "$work/long-start.png" 760 2 0 383) -le 88 ]] || fail "the band's top moved"
convert "$work/long-start.png" -crop 760x20+0+360 +repage -format "%[fx:int(255*maxima.r+0.5)]" \
    info: | grep -qx 222 || fail "something of the status line shows above its band"
xdotool mousemove --window "$window" 300 399 click 5 click 5 click 5 click 5 click 5 click 5
sleep 0.3
shoot "$work/long-end.png"
convert "$work/long-start.png" -crop 716x32+26+383 +repage "$work/band-start.png"
convert "$work/long-end.png" -crop 716x32+26+383 +repage "$work/band-end.png"
[[ $(compare -metric AE "$work/band-start.png" "$work/band-end.png" null: 2>&1 || true) != 0 ]] ||
    fail "the wheel did not scroll the status line"
shown=$(status_line)
[[ $shown == "Error saving config: the answer names a theme file"*"(end)" ]] ||
    fail "the long status line lost text: $shown"
close_window

# ---- Esc during an Apply ends the program at once, as the close box does ----
# (applet_test.sh closes the real applet's window with Alt+F4 during an Apply.)
mkdir "$work/close"
cp -r "$assets" "$work/close/assets"
open_window "$work/close" hold.example 10 pw
xdotool key Return
wait_for "$work/close/out" "^apply: "
close_window Escape
grep -q "^Requested provisioning" "$work/close/out" && fail "after Esc the Apply ran on"

# ---- Screen readers hear each status message from the status line, a live region ----
# Wine keeps no oleacc annotations and its UI Automation reads no live setting: the reader says
# what it could not read, and only the live-region events and the text are checked here.
mkdir "$work/heard"
cp -r "$assets" "$work/heard/assets"
open_window "$work/heard" fail.example 10 pw
(cd "$work/heard" && exec "$runner" "$WINEPREFIX" "$reader" >heard 2>heard.err) &
listening=$!
wait_for "$work/heard/heard" "^watching"
xdotool key Return
wait_for "$work/heard/out" "^Error saving config: "
# Two steps and the failure, each one change of the live region.
wait_count "$work/heard/heard" "^live region: " 3
failure="Error saving config: received non-200 response: 404"
[[ $(grep -c '^live region: ' "$work/heard/heard") == 3 ]] ||
    fail "not one live-region change per status message: $(cat "$work/heard/heard")"
last=$(grep '^live region: ' "$work/heard/heard" | tail -n 1 | tr -d '\r')
[[ $last == "live region: $failure |"* ]] || fail "the last change reads: $last"
# Where the system tells them: the line named by its message and, for the failure, an assertive
# live setting.
name=${last#* | name: }
name=${name%% | *}
setting=${last##* | live setting: }
[[ $name == unavailable* || $name == "$failure" ]] || fail "the status line is named '$name'"
[[ $setting == unavailable* || $setting == 2 ]] || fail "the failure's live setting is $setting"
echo "heard under Wine: $last"
close_window Escape
wait "$listening" || fail "the reader ended with status $?"

# ---- High contrast: the system's colours, followed as the setting changes ----
# The program plays the system's part (see window_probe.cpp): the file turns the setting on.
mkdir "$work/contrast"
cp -r "$assets" "$work/contrast/assets"
open_window "$work/contrast" demo.quorvan.example 1001 demo-1001
touch "$work/contrast/high-contrast"
sleep 1.5
shoot "$work/contrast.png"
if [[ -n ${TOLVANE_SHOTS:-} ]]; then
    cp "$work/contrast.png" "$TOLVANE_SHOTS/window-windows-high-contrast.png"
fi
# High Contrast Black: the window black, its text white, the status band white with black text,
# a white line under the header, whose text is white too.
for check in "0 0 0,0,0" "759 98 0,0,0" "759 99 255,255,255" "0 200 0,0,0" "0 383 255,255,255" \
    "759 414 255,255,255"; do
    read -r x y want <<<"$check"
    got=$(pixel "$work/contrast.png" "$x" "$y")
    [[ $got == "$want" ]] || fail "in high contrast pixel $x,$y is $got, not $want"
done
convert "$work/contrast.png" -crop 200x20+106+56 +repage -format "%[fx:int(255*maxima.r+0.5)]" \
    info: | grep -qx 255 || fail "the header's text is not in the system's text colour"
[[ $(darkest "$work/contrast.png" 200 20 26 389) -le 40 ]] || fail "no dark text on the band"
rm "$work/contrast/high-contrast"
sleep 1.5
shoot "$work/contrast-off.png"
for check in "0 0 $header" "0 200 $grey" "0 383 $band"; do
    read -r x y want <<<"$check"
    got=$(pixel "$work/contrast-off.png" "$x" "$y")
    [[ $got == "$want" ]] || fail "after high contrast pixel $x,$y is $got, not $want"
done
close_window

# ---- At 144 DPI every position scales by 1.5; the picture keeps its pixels ----
mkdir "$work/dpi"
cp -r "$assets" "$work/dpi/assets"
# reg.exe by its path (a bare name goes through start.exe), and checked: a setting that did not
# take would show as wrong positions below instead of as what it is.
desktop='HKCU\Control Panel\Desktop'
"$runner" "$WINEPREFIX" 'C:\windows\system32\reg.exe' add "$desktop" /v LogPixels \
    /t REG_DWORD /d 144 /f >/dev/null || { fail "Wine did not set 144 DPI"; exit 1; }
open_window "$work/dpi" demo.quorvan.example 1001 demo-1001
"$runner" "$WINEPREFIX" 'C:\windows\system32\reg.exe' delete "$desktop" /v LogPixels /f \
    >/dev/null || fail "Wine did not set the DPI back"
eval "$(xdotool getwindowgeometry --shell "$window")"
[[ "$WIDTH×$HEIGHT" == "1140×623" ]] || fail "client area at 144 DPI $WIDTH×$HEIGHT, not 1140×623"
shoot "$work/dpi.png"
for check in "0 149 $header" "0 150 $grey" "0 574 $grey" "0 575 $band" "416 $((190 + 27)) $grey" \
    "417 $((190 + 27)) !$grey" "1007 217 !$grey" "1008 217 $grey"; do
    read -r x y want <<<"$check"
    got=$(pixel "$work/dpi.png" "$x" "$y")
    if [[ $want == !* ]]; then
        [[ $got != "${want#!}" ]] || fail "at 144 DPI pixel $x,$y is $got"
    else
        [[ $got == "$want" ]] || fail "at 144 DPI pixel $x,$y is $got, not $want"
    fi
done
convert "$work/dpi.png" -crop 420x72+39+39 +repage "$work/header-shown.png"
differing=$(compare -fuzz 1% -metric AE "$work/header-shown.png" "$work/header-expected.png" \
    null: 2>&1 || true)
[[ $differing == 0 ]] || fail "at 144 DPI $differing pixels of the header picture differ"
close_window

# ---- Run mode without the softphone: a message box says why, and the status is 1 ----
# No configuration either, so nothing is sent anywhere.
mkdir "$work/run"
cp "$applet" "$work/run/zel-tolvane.exe"
(cd "$work/run" && exec "$runner" "$WINEPREFIX" "$work/run/zel-tolvane.exe" run >out 2>err) &
probe=$!
"$runner" "$WINEPREFIX" "$reader" --message-box "$title" >"$work/run/box" 2>&1 ||
    fail "run mode without Tolvane.exe showed no message box: $(cat "$work/run/box")"
grep -q "^The Tolvane softphone could not be started: start .*\\\\Tolvane.exe: " "$work/run/box" ||
    fail "the message box does not say why: $(cat "$work/run/box")"
box=$(xdotool search --onlyvisible --name "^$title\$" | head -n 1)
[[ -n $box ]] && xdotool windowfocus --sync "$box" key Return
status=0
wait "$probe" || status=$?
probe=""
[[ $status == 1 ]] || fail "run mode without Tolvane.exe ended with status $status, not 1"
grep -q "^The Tolvane softphone could not be started: " "$work/run/err" ||
    fail "standard error does not say why: $(cat "$work/run/err")"

if ((failures > 0)); then
    echo "$failures checks failed" >&2
    exit 1
fi
echo "all checks passed"
