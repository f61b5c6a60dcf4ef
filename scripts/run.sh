#!/usr/bin/env bash
# Sets up, builds and starts the utility. With a display it opens the window;
# without one it runs the headless console, reading engine commands from the
# terminal.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
build=${BOOTKIV_BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target bootkiv bootkiv-cli >/dev/null

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" || -n "${QT_QPA_PLATFORM:-}" ]]; then
  exec "$build/app/bootkiv" "$@"
fi
echo "No display: running the headless console (type engine commands, Ctrl-D to end)." >&2
exec "$build/tools/bootkiv-cli" console "$@"
