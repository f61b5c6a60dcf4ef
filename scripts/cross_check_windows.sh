#!/usr/bin/env bash
# Cross-compiles the serial port with its Windows device layer and the serial
# unit tests for Windows (ferro/win32, MinGW-w64, GoogleTest from Debian's
# source package) and, where wine is installed, runs them under wine, with a pty
# behind one COM port so that bytes really travel through the Win32 calls.
# Exits non-zero when a step fails.
#
# Environment:
#   BOOTKIV_WIN32_BUILD_DIR  build folder (default: <repository>/build-win32)
#   BOOTKIV_WINE             auto (default): run the tests when wine is installed;
#                            on: install wine64 when missing and run them;
#                            off: compile only.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BOOTKIV_WIN32_BUILD_DIR:-$here/build-win32}
wine_mode=${BOOTKIV_WINE:-auto}
case "$wine_mode" in auto | on | off) ;; *)
  echo "BOOTKIV_WINE must be auto, on or off, not '$wine_mode'" >&2
  exit 2
  ;;
esac

# shellcheck source-path=SCRIPTDIR source=lib/packages.sh
. "$here/scripts/lib/packages.sh"

install_missing cmake ninja-build googletest g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix
[[ $wine_mode == on ]] && install_missing wine64

wine=""
if [[ $wine_mode != off ]]; then
  if command -v wine64 >/dev/null; then
    wine=$(command -v wine64)
  elif [[ -x /usr/lib/wine/wine64 ]]; then
    wine=/usr/lib/wine/wine64
  fi
  if [[ -z $wine && $wine_mode == on ]]; then
    echo "wine64 is installed but not found" >&2
    exit 1
  fi
fi

emulator=()
[[ -n $wine ]] && emulator=(-DCMAKE_CROSSCOMPILING_EMULATOR="$wine")
cmake -S "$here/ferro/win32" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" "${emulator[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"

if [[ -z $wine ]]; then
  why="wine is not installed"
  [[ $wine_mode == off ]] && why="BOOTKIV_WINE=off"
  echo "Windows build done; $why, so the tests were compiled, not run."
  exit 0
fi

# A prefix of our own inside the build folder, and the COM port whose far end
# is a pty that echoes.
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
echo_port=42
echo_pid=""
stop() {
  if [[ -n $echo_pid ]]; then kill "$echo_pid" 2>/dev/null || true; fi
  # Ends only the wine server of our own prefix.
  "${wineserver[@]}" -k 2>/dev/null || true
}
wineserver=(true)
if command -v wineserver >/dev/null; then
  wineserver=(wineserver)
elif [[ -x /usr/lib/wine/wineserver64 ]]; then
  wineserver=(/usr/lib/wine/wineserver64)
fi
trap stop EXIT

"$wine" wineboot --init >/dev/null 2>&1 || true
"${wineserver[@]}" -w 2>/dev/null || true

unset BOOTKIV_WIN32_ECHO_PORT
if command -v python3 >/dev/null && [[ -d $WINEPREFIX/dosdevices ]]; then
  name_file=$build/echo-pty.name
  rm -f "$name_file"
  python3 "$here/scripts/wine_pty_echo.py" "$name_file" 600 &
  echo_pid=$!
  for _ in $(seq 50); do
    [[ -s $name_file ]] && break
    sleep 0.1
  done
  if [[ -s $name_file ]]; then
    ln -sfn "$(head -n 1 "$name_file")" "$WINEPREFIX/dosdevices/com$echo_port"
    export BOOTKIV_WIN32_ECHO_PORT=$echo_port
  else
    echo "The echo pty did not start; the port cases that need it are skipped."
  fi
else
  echo "No python3 or no wine prefix: the port cases that need an echo pty are skipped."
fi

# Wine gives up every wait for serial input on a device whose modem lines it
# cannot read, which a pty is; a small preload answers that for ptys, so the
# input wait is tested too. Without a C compiler those cases see no wait handle.
preload=()
if [[ -n ${BOOTKIV_WIN32_ECHO_PORT:-} ]] && command -v cc >/dev/null &&
  cc -shared -fPIC -O2 -o "$build/wine_pty_modem.so" "$here/scripts/wine_pty_modem.c" -ldl; then
  preload=(env "LD_PRELOAD=$build/wine_pty_modem.so")
  export BOOTKIV_WIN32_INPUT_WAIT=1
fi

# Verbose so that the log shows which cases ran and which were skipped.
"${preload[@]}" ctest --test-dir "$build" --verbose --timeout 300
echo "Windows build done; the tests ran under wine ($("$wine" --version 2>/dev/null || echo "version unknown"))."
