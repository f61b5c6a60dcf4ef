#!/usr/bin/env bash
# The Windows window, tried under wine: cross-builds window_shot.exe (the real
# window, whose keypad it clicks through with the simulator's password; see
# scripts/window_shot/window_shot.cpp), starts the Linux simulator on
# 127.0.0.1:3000 (the window's fixed bootloader port), runs the program in a
# wine prefix of its own on an Xvfb display with Qt's windows platform, and
# checks what it saw and the picture it took: the table filled, its Cyrillic
# header, the versions in the status bar, the picture's size, text in the
# table's rows, and the connected window's CPU time while it idles. Exits
# non-zero when a step or a check fails.
#
# Usage: scripts/windows/window_under_wine.sh [OUT.png]
#        (default OUT.png: window-wine.png in the build folder)
#
# Environment:
#   BOOTKIV_WINE_WINDOW_BUILD_DIR  build folder (default: <repository>/build-wine-window),
#                                  holding the two builds and the wine prefix
#   BOOTKIV_WIN_BOOST, BOOTKIV_WIN_QT  the Windows Boost and Qt (default: what
#                                  scripts/windows/deps.sh prints, building them once)
#   BOOTKIV_SIM                    a Linux bootkiv-sim to use instead of building one
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=../lib/sandbox.sh
. "$here/scripts/lib/sandbox.sh"
build=${BOOTKIV_WINE_WINDOW_BUILD_DIR:-$here/build-wine-window}
out=${1:-$build/window-wine.png}
jobs=${BOOTKIV_JOBS:-6}

fail() {
  echo "window_under_wine: $*" >&2
  exit 1
}
say() { echo "window_under_wine: $*" >&2; }

# shellcheck source-path=SCRIPTDIR source=../lib/packages.sh
. "$here/scripts/lib/packages.sh"
# shellcheck source-path=SCRIPTDIR source=../lib/wine.sh
. "$here/scripts/lib/wine.sh"
# fonts-wine: the Tahoma that Windows' dialog font ("MS Shell Dlg 2") stands
# for, with Cyrillic letters; imagemagick reads the picture back.
install_missing cmake ninja-build wine64 xvfb xauth fonts-wine imagemagick g++-mingw-w64-x86-64-posix

find_wine || fail "wine64 not found"
tahoma=/usr/share/wine/fonts/tahoma.ttf
[[ -f $tahoma ]] || fail "$tahoma is missing (apt-get install fonts-wine)"

if [[ -z ${BOOTKIV_WIN_BOOST:-} || -z ${BOOTKIV_WIN_QT:-} ]]; then
  while IFS='=' read -r name value; do
    case "$name" in
    BOOTKIV_WIN_BOOST) BOOTKIV_WIN_BOOST=$value ;;
    BOOTKIV_WIN_QT) BOOTKIV_WIN_QT=$value ;;
    esac
  done < <("$here/scripts/windows/deps.sh")
fi
[[ -n ${BOOTKIV_WIN_BOOST:-} && -n ${BOOTKIV_WIN_QT:-} ]] || fail "no Windows Boost and Qt"
export BOOTKIV_WIN_BOOST BOOTKIV_WIN_QT

mkdir -p "$build"
log=$build/build.log
: >"$log"
run_logged() { # what, command...
  local what=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    grep -E -m 20 'error|Error|FAILED' "$log" >&2 || tail -n 30 "$log" >&2
    fail "$what failed (log: $log)"
  fi
}

# The window and window_shot for Windows; the DLLs and Qt's plugins land beside
# them in bin/.
win=$build/windows
run_logged "configuring the Windows build" \
  cmake -S "$here/scripts/window_shot" -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake"
run_logged "building window_shot.exe" cmake --build "$win" -j "$jobs" --target window_shot
shot_exe=$win/bootkiv/bin/window_shot.exe
[[ -f $shot_exe && -f $win/bootkiv/bin/platforms/qwindows.dll ]] || fail "no window_shot.exe with the windows platform beside it"

# The recorder the window talks to: the Linux simulator.
sim=${BOOTKIV_SIM:-}
if [[ -z $sim ]]; then
  run_logged "configuring the Linux simulator" \
    cmake -S "$here" -B "$build/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DBOOTKIV_GUI=OFF -DBOOTKIV_BENCH=OFF
  run_logged "building the Linux simulator" cmake --build "$build/linux" -j "$jobs" --target bootkiv-sim
  sim=$build/linux/tools/bootkiv-sim
fi
[[ -x $sim ]] || fail "no simulator at $sim"

# A private prefix: its own registry (the window's settings store) and fonts.
export WINEPREFIX=$build/wineprefix WINEARCH=win64 WINEDEBUG=-all
# No installer dialogs for wine's .NET and HTML engines, which nothing here uses.
export WINEDLLOVERRIDES="mscoree,mshtml="
sandbox_home
work=$sandbox_dir
mkdir -p "$(dirname "$out")"
rm -f "$out"

# Another build's tests may hold the port for a while: some tries, then a clear
# failure.
for ((try = 1; ; try++)); do
  sandbox_sim "$work/sim.out" "$work/sim.err" "$sim" --port 3000
  ready=0
  sandbox_sim_wait "$work/sim.out" '^udp 127.0.0.1:3000$' 10 || ready=$?
  [[ $ready -eq 1 && $try -lt 60 ]] || break
  # That simulator has ended and been reaped: its id is no longer ours to stop.
  unset 'sandbox_pids[${#sandbox_pids[@]}-1]'
  sleep 1
done
[[ $ready -ne 1 ]] || fail "the simulator did not start (port 3000 in use?): $(cat "$work/sim.err")"
[[ $ready -eq 0 ]] || fail "the simulator printed no address"

# On one display: the prefix made (or brought up to date), Tahoma in its font
# folder, the settings of an earlier run gone (the window starts on its default
# address 127.0.0.1), the program, then the prefix's own wine processes ended.
# While the connected window idles, its process's CPU time over idle_span
# seconds is read (wine runs it as one Linux process: the one started here).
idle_span=10
cat >"$work/on_display.sh" <<'EOF'
set -u
"$wine" wineboot --init >"$work/wineboot.log" 2>&1 || { echo "wineboot failed" >&2; exit 1; }
cp -f /usr/share/wine/fonts/tahoma*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
"$wine" reg delete 'HKCU\Software\Kvarelo' /f >/dev/null 2>&1 || true
cpu_ticks() { local f; read -r -a f <"/proc/$1/stat" && echo $((f[13] + f[14])); }
QT_QPA_PLATFORM=windows "$wine" "$shot_exe" "$shot_name" $((idle_span + 3)) >"$work/shot.out" 2>"$work/shot.err" &
pid=$!
# Up to 120 s for the connection and the picture, looked at ten times a second.
for ((i = 0; i < 1200; i++)); do
  grep -q '^idle' "$work/shot.out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if grep -q '^idle' "$work/shot.out"; then
  before=$(cpu_ticks "$pid") || before=
  sleep "$idle_span"
  after=$(cpu_ticks "$pid") || after=
  [[ -n $before && -n $after ]] && echo "$((after - before)) $(getconf CLK_TCK)" >"$work/idle_cpu"
elif kill -0 "$pid" 2>/dev/null; then
  echo "window_shot.exe took more than 120 s" >&2
  kill "$pid"
fi
status=0
wait "$pid" || status=$?
"$wineserver" -k 2>/dev/null || true
exit $status
EOF
status=0
sandbox_run xvfb-run -a -s "-screen 0 1024x600x24" env -C "$(dirname "$out")" wine="$wine" wineserver="$wineserver" \
  work="$work" shot_exe="$shot_exe" shot_name="$(basename "$out")" idle_span="$idle_span" bash "$work/on_display.sh" ||
  status=$?
cat "$work/shot.out"
if [[ $status -ne 0 ]]; then
  cat "$work/shot.err" >&2 || true
  fail "window_shot.exe ended with status $status (1: the table stayed empty, 3: no versions in the status bar)"
fi

# What the window showed, as window_shot.exe read it from the widgets (its
# standard output is in text mode: lines end in CR LF).
seen() { tr -d '\r' <"$work/shot.out" | sed -n "s/^$1 //p" | head -n 1; }
rows=$(seen rows)
[[ $rows =~ ^[0-9]+$ && $rows -ge 1 ]] || fail "the table has no rows"
[[ $(seen header) == "Версия | Процессор | Дата | Дата записи | Размер | Программа" ]] ||
  fail "the table's header is not the Cyrillic one: $(seen header)"
[[ $(seen status) == *SAM3S4* ]] || fail "the status bar shows no versions: $(seen status)"
[[ $(seen font) == *", Cyrillic" ]] || fail "no font draws Cyrillic letters: $(seen font)"

# The picture: the window's size, and the rows' cells holding dark text on a
# light ground (neither blank nor filled).
[[ -f $out ]] || fail "no picture at $out"
read -r want_w want_h <<<"$(seen picture)"
read -r got_w got_h < <(identify -format '%w %h\n' "$out")
[[ $got_w == "$want_w" && $got_h == "$want_h" ]] || fail "the picture is ${got_w}x$got_h, the window ${want_w}x$want_h"
[[ $got_w -ge 400 && $got_h -ge 200 ]] || fail "the picture is only ${got_w}x$got_h"
read -r cx cy cw ch <<<"$(seen cells)"
[[ $cw -ge 100 && $ch -ge 10 ]] || fail "the rows' cells are ${cw}x$ch"
# The share of the cells' pixels darker than mid-grey, in thousandths.
dark=$(convert "$out" -crop "${cw}x${ch}+${cx}+${cy}" +repage -colorspace Gray -threshold 50% \
  -format '%[fx:int(1000*(1-mean)+0.5)]' info:)
[[ $dark -ge 10 && $dark -le 500 ]] || fail "the table's rows hold $dark/1000 dark pixels: blank or not text"

# Idle, the window waits on its input event and its timers: a step on a 10 ms
# rhythm costs wine's message loop several per cent of a core, waiting on
# events (a few wake-ups a second) well under one.
[[ -s $work/idle_cpu ]] || fail "no CPU time read while the window idled"
read -r ticks hz <"$work/idle_cpu"
idle_permille=$((ticks * 1000 / (hz * idle_span)))
[[ $idle_permille -le 30 ]] || fail "the idle window used $idle_permille/1000 of a core over $idle_span s"

size=$(stat -c %s "$out")
echo "$out: ${got_w}x$got_h, $size bytes; $rows rows, text in $dark/1000 of the rows' pixels"
echo "idle for $idle_span s: $idle_permille/1000 of a core"
