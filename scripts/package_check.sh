#!/usr/bin/env bash
# Builds the Debian package from a Release build of its own, installs it with
# dpkg and tries the installed programs: `bootkiv-cli --help`, then a short
# `bootkiv-cli list` against the installed simulator. Exits non-zero on the
# first failure. The package stays installed.
#
# Usage: scripts/package_check.sh   (build folder: $BOOTKIV_PACKAGE_BUILD_DIR,
#                                    default build-package next to the sources)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BOOTKIV_PACKAGE_BUILD_DIR:-$here/build-package}
jobs=$(nproc)

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"

step() { echo "== $*"; }
fail() { echo "package check FAILED: $*" >&2; exit 1; }

# CPack's Debian generator needs file (to find the programs) and dpkg-shlibdeps
# (dpkg-dev, for the runtime dependencies).
for tool in file dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || fail "$tool is missing (apt-get install file dpkg-dev)"
done

step "configure and build (Release) in $build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DBOOTKIV_BENCH=OFF -DBOOTKIV_GUI=ON >/dev/null
cmake --build "$build" -j "$jobs"

step "cpack -G DEB"
rm -f "$build"/bootkiv_*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/bootkiv_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one bootkiv_*.deb in $build"
deb=${debs[0]}
dpkg-deb --info "$deb"

# What the package must hold, and the runtime libraries that dpkg-shlibdeps
# must have found for it.
paths=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for f in ./usr/bin/bootkiv ./usr/bin/bootkiv-cli ./usr/bin/bootkiv-sim \
  ./usr/share/applications/bootkiv.desktop ./usr/share/icons/hicolor/64x64/apps/bootkiv.png; do
  grep -qxF "$f" <<<"$paths" || fail "the package lacks $f"
done
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libqt5widgets5 libqt5core5a libboost-thread1.74.0; do
  grep -qF "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

step "dpkg -i $(basename "$deb")"
$sudo dpkg -i "$deb"
bin=/usr/bin
for p in bootkiv bootkiv-cli bootkiv-sim; do
  [[ -x $bin/$p ]] || fail "$bin/$p is not installed"
done

# A private settings store, so the check neither reads nor writes the user's.
work=$(mktemp -d)
export HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
sim_pid=""
cleanup() {
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step "bootkiv-cli --help"
"$bin/bootkiv-cli" --help >"$work/help.txt" || fail "bootkiv-cli --help exited $?"
grep -q '^Usage: bootkiv-cli' "$work/help.txt" || fail "bootkiv-cli --help printed no usage"

step "bootkiv-sim --port 0"
"$bin/bootkiv-sim" --port 0 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
port=""
for _ in $(seq 100); do # up to 10 s for its 'udp ADDRESS:PORT' line
  port=$(sed -n 's/^udp [0-9.]*:\([0-9][0-9]*\)$/\1/p' "$work/sim.out")
  [[ -n $port ]] && break
  kill -0 "$sim_pid" 2>/dev/null || fail "bootkiv-sim ended: $(cat "$work/sim.err")"
  sleep 0.1
done
[[ -n $port ]] || fail "bootkiv-sim printed no port"
echo "simulator on 127.0.0.1:$port"

step "bootkiv-cli list --ip 127.0.0.1 --port $port"
# The password reaches the program through its environment, never its arguments.
status=0
BOOTKIV_PASSWORD=123456 "$bin/bootkiv-cli" list --ip 127.0.0.1 --port "$port" >"$work/list.txt" || status=$?
cat "$work/list.txt"
[[ $status -eq 0 ]] || fail "bootkiv-cli list exited $status"
rows=$(grep -cE '^ *[0-9]+ ' "$work/list.txt" || true)
[[ $rows -gt 0 ]] || fail "bootkiv-cli list printed no firmware row"

echo "package check passed: $(basename "$deb"), $rows firmware rows listed"
