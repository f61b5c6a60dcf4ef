# Sourced by the scripts that run Windows programs under wine: find_wine sets
# wine and wineserver to Debian's wine64 programs (on PATH, else where the
# package keeps them when its wrappers are not installed); its status is false
# when there is no wine64 to run.
# shellcheck shell=bash

find_wine() {
  wine=$(command -v wine64 || true)
  [[ -n $wine ]] || wine=/usr/lib/wine/wine64
  wineserver=$(command -v wineserver || true)
  [[ -n $wineserver ]] || wineserver=/usr/lib/wine/wineserver
  [[ -x $wine ]]
}
