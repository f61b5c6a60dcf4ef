#!/usr/bin/env bash
# Tries the Windows installer under wine, in a wine prefix of its own: installs
# it silently, checks the installed files, the Start-menu entry and the
# Add/Remove programs entry, runs `bootkiv-cli.exe --version`, starts the window
# on a virtual X display and checks that it shows and stays up (and, given
# BOOTKIV_WINDOW_SHOT and BOOTKIV_SIM, that a window from the installed folder
# connects to the simulator and lists), then uninstalls silently and checks
# that nothing of ours is left. Exits non-zero on the first failure, saying
# which.
#
#   installer_check.sh INSTALLER [VERSION]
#
# VERSION (default: read from the installer's name, BootKiv-VERSION-win64-setup.exe)
# is what --version and the uninstall entry must name.
#
# Environment:
#   BOOTKIV_WIN_CHECK_DIR  work folder, the wine prefix inside it (default: an
#                          installer-check folder beside the installer); emptied first
set -euo pipefail

[[ $# -ge 1 && $# -le 2 ]] || {
  echo "usage: $0 INSTALLER [VERSION]" >&2
  exit 2
}
installer=$(readlink -f "$1")
version=${2:-$(basename "$installer" | sed -n 's/^BootKiv-\(.*\)-win64-setup\.exe$/\1/p')}
fail() {
  echo "installer_check.sh: $*" >&2
  exit 1
}
[[ -f $installer ]] || fail "no installer $installer"
[[ -n $version ]] || fail "no version given and none in the installer's name"

work=${BOOTKIV_WIN_CHECK_DIR:-$(dirname "$installer")/installer-check}
for tool in Xvfb xwininfo wineserver; do
  command -v "$tool" >/dev/null || fail "$tool not found (apt-get install xvfb x11-utils wine64)"
done
wine=$(command -v wine || command -v wine64 || true)
[[ -n $wine ]] || fail "wine not found (apt-get install wine64)"

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/wineprefix WINEARCH=win64 WINEDEBUG=-all
# No prompts to fetch Mono or Gecko, which the programs do not use.
export WINEDLLOVERRIDES="mscoree=;mshtml="
# The window must come up on the real (virtual) display, not off screen.
unset QT_QPA_PLATFORM

xvfb_pid=""
window_pid=""
sim_pid=""
cleanup() {
  [[ -n $window_pid ]] && kill "$window_pid" 2>/dev/null
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null
  wineserver -k 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null || true
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it once it listens.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
read -r -t 30 display <"$work/display" || fail "Xvfb did not start (see $work/xvfb.log)"
export DISPLAY=:$display

log=$work/wine.log
# Each wine step waits for every process of the prefix to end: the installer and
# the uninstaller hand over to helpers (the uninstaller runs from a copy of itself).
in_wine() { # command... ; output to the log
  "$wine" "$@" >>"$log" 2>&1 || return 1
  timeout 300 wineserver -w || fail "wine processes still running after 300 s: $*"
}
win_var() { # name -> its Unix path in the prefix
  local v
  v=$("$wine" cmd /c echo "%$1%" 2>>"$log" | tr -d '\r')
  [[ -n $v && $v != "%$1%" ]] || fail "wine has no %$1%"
  "$wine" winepath -u "$v" 2>>"$log" | tr -d '\r'
}

in_wine wineboot --init || fail "wineboot failed (see $log)"

in_wine "$installer" /S || fail "the silent installation failed (see $log)"
instdir=$(win_var LOCALAPPDATA)/Programs/BootKiv
shortcut=$(win_var APPDATA)/Microsoft/Windows/Start\ Menu/Programs/BootKiv.lnk
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\BootKiv'

[[ -d $instdir ]] || fail "nothing installed in $instdir"
for f in bootkiv.exe bootkiv-cli.exe bootkiv-sim.exe uninstall.exe qt.conf \
  Qt5Core.dll Qt5Gui.dll Qt5Widgets.dll platforms/qwindows.dll translations/qtbase_ru.qm \
  libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  [[ -f $instdir/$f ]] || fail "not installed: $f"
done
[[ -f $shortcut ]] || fail "no Start-menu entry $shortcut"
entry=$("$wine" reg query "$key" /v DisplayVersion 2>>"$log" | tr -d '\r') || fail "no uninstall entry $key"
grep -qF -- "$version" <<<"$entry" || fail "the uninstall entry names another version: $entry"

winexe() { "$wine" winepath -w "$1" 2>>"$log" | tr -d '\r'; }
cli_out=$("$wine" "$(winexe "$instdir/bootkiv-cli.exe")" --version 2>&1 | tr -d '\r') ||
  fail "bootkiv-cli.exe --version failed: $cli_out"
grep -qF -- "$version" <<<"$cli_out" || fail "bootkiv-cli.exe --version does not name $version: $cli_out"

# The window: its X window carries the program's class, bootkiv.exe.
"$wine" "$(winexe "$instdir/bootkiv.exe")" >>"$log" 2>&1 &
window_pid=$!
shown=""
for _ in $(seq 120); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"bootkiv.exe"'; then
    shown=1
    break
  fi
  kill -0 "$window_pid" 2>/dev/null || fail "bootkiv.exe ended before showing a window (see $log)"
  sleep 0.5
done
[[ -n $shown ]] || fail "bootkiv.exe showed no window within 60 s (see $log)"
sleep 3
kill -0 "$window_pid" 2>/dev/null || fail "bootkiv.exe ended within 3 s of showing its window (see $log)"
xwininfo -root -tree 2>/dev/null | grep -q '"bootkiv.exe"' || fail "the window of bootkiv.exe went away within 3 s"
kill "$window_pid"
wait "$window_pid" 2>/dev/null || true
window_pid=""
wineserver -k 2>/dev/null || true
timeout 60 wineserver -w 2>/dev/null || true

# With BOOTKIV_WINDOW_SHOT (a window_shot.exe, scripts/window_shot) and
# BOOTKIV_SIM (a Linux bootkiv-sim): the installed folder's DLLs and plugins
# carry a window that connects. The photographer, put beside the installed
# programs for the moment, clicks through the keypad to the simulator on
# 127.0.0.1:3000, the window's port, and must see the table filled.
if [[ -n ${BOOTKIV_WINDOW_SHOT:-} ]]; then
  [[ -f $BOOTKIV_WINDOW_SHOT ]] || fail "no window_shot.exe at $BOOTKIV_WINDOW_SHOT"
  [[ -x ${BOOTKIV_SIM:-} ]] || fail "BOOTKIV_WINDOW_SHOT needs BOOTKIV_SIM, a Linux bootkiv-sim"
  "$BOOTKIV_SIM" --port 3000 >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do
    grep -q '^udp 127.0.0.1:3000$' "$work/sim.out" && break
    kill -0 "$sim_pid" 2>/dev/null || fail "the simulator did not start (port 3000 in use?): $(cat "$work/sim.err")"
    sleep 0.1
  done
  grep -q '^udp 127.0.0.1:3000$' "$work/sim.out" || fail "the simulator did not listen on 127.0.0.1:3000 within 10 s"
  cp "$BOOTKIV_WINDOW_SHOT" "$instdir/window_shot.exe"
  shot_status=0
  timeout 180 "$wine" "$(winexe "$instdir/window_shot.exe")" "$(winexe "$work")\\shot.png" \
    >"$work/shot.out" 2>>"$log" || shot_status=$?
  rm -f "$instdir/window_shot.exe"
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
  timeout 60 wineserver -w 2>/dev/null || true
  rows=$(tr -d '\r' <"$work/shot.out" | sed -n 's/^rows //p' | head -n 1)
  [[ $shot_status -eq 0 && $rows =~ ^[0-9]+$ && $rows -ge 1 ]] ||
    fail "the installed window did not connect and list (status $shot_status, rows '${rows}'; see $work/shot.out)"
  echo "installed window: connected, $rows rows listed"
fi

in_wine "$(winexe "$instdir/uninstall.exe")" /S || fail "the silent uninstallation failed (see $log)"
[[ ! -e $instdir ]] || fail "left after uninstalling: $(cd "$instdir" && find . -mindepth 1 | head -5 | tr '\n' ' ')"
[[ ! -e $shortcut ]] || fail "the Start-menu entry is left after uninstalling"
if "$wine" reg query "$key" >>"$log" 2>&1; then fail "the uninstall entry $key is left after uninstalling"; fi
