#!/usr/bin/env bash
# The Windows build in one command, on Debian 12: builds Boost and Qt for
# Windows once (scripts/windows/deps.sh, cached outside the clone), cross-builds
# the project (Release, MinGW-w64), lays out the program folder and makes the
# installer and a zip of the folder (scripts/windows/package.sh).
#
# In the build folder:
#   cmake/                               the CMake build (programs and DLLs in cmake/bin/)
#   BootKiv/                             the program folder, as installed
#   BootKiv-<version>-win64-setup.exe    the installer (64-bit NSIS, per user)
#   BootKiv-<version>-win64.zip          the same folder in a zip
# Prints the installer's and the zip's paths.
#
# Environment:
#   BOOTKIV_WIN_BUILD_DIR  build folder (default: <repository>/build-windows)
#   BOOTKIV_JOBS           parallel jobs (default: nproc)
#   BOOTKIV_WIN_TESTS      ON: build the tests too (they run under wine with
#                          ctest in the cmake/ folder); default OFF
#   BOOTKIV_WINDOWS_CACHE  where deps.sh keeps Boost and Qt
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${BOOTKIV_WIN_BUILD_DIR:-$here/build-windows}
jobs=${BOOTKIV_JOBS:-$(nproc)}
tests=${BOOTKIV_WIN_TESTS:-OFF}
export BOOTKIV_JOBS=$jobs

say() { echo "build.sh: $*" >&2; }
run_logged() { # log command...
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    say "failed: $*"
    grep -E -m 20 'error|Error|FAILED' "$log" >&2 || tail -n 40 "$log" >&2
    say "full log: $log"
    exit 1
  fi
}

# shellcheck source-path=SCRIPTDIR source=../lib/packages.sh
. "$here/scripts/lib/packages.sh"
# shellcheck source-path=SCRIPTDIR source=../lib/wine.sh
. "$here/scripts/lib/wine.sh"
install_missing cmake ninja-build git gzip nsis zip googletest libcli11-dev nlohmann-json3-dev \
  qttools5-dev qttools5-dev-tools qttranslations5-l10n

boost="" qt=""
while IFS='=' read -r name value; do
  case "$name" in
  BOOTKIV_WIN_BOOST) boost=$value ;;
  BOOTKIV_WIN_QT) qt=$value ;;
  esac
done < <("$here/scripts/windows/deps.sh")
[[ -n $boost && -n $qt ]] || {
  say "deps.sh named no Boost or Qt prefix"
  exit 1
}

# With the tests, ctest runs them under wine (each binary in the build's own
# prefix, see tests/CMakeLists.txt).
emulator=()
if [[ $tests == ON ]]; then
  install_missing wine64
  find_wine || {
    say "wine64 is installed but not found"
    exit 1
  }
  emulator=(-DCMAKE_CROSSCOMPILING_EMULATOR="$wine")
fi

mkdir -p "$build"
log=$build/build.log
: >"$log"
run_logged "$log" cmake -S "$here" -B "$build/cmake" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING="$tests" -DBOOTKIV_WIN_BOOST="$boost" -DBOOTKIV_WIN_QT="$qt" "${emulator[@]}"
run_logged "$log" cmake --build "$build/cmake" -j "$jobs"

version=$(sed -n 's/^set(BOOTKIV_VERSION "\(.*\)")$/\1/p' "$build/cmake/generated/bootkiv_version.cmake")
[[ -n $version ]] || {
  say "no version in $build/cmake/generated/bootkiv_version.cmake"
  exit 1
}

stage=$build/BootKiv
rm -rf "$stage"
run_logged "$log" cmake --install "$build/cmake" --prefix "$stage" --strip
rm -f "$build"/BootKiv-*-win64-setup.exe "$build"/BootKiv-*-win64.zip
"$here/scripts/windows/package.sh" "$stage" "$build" "$version"
