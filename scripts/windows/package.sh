#!/usr/bin/env bash
# Makes the Windows installer (scripts/windows/bootkiv.nsi, 64-bit NSIS) and a
# zip of the same folder from an installed folder (cmake --install).
#
#   package.sh STAGE OUTDIR VERSION
#
# writes OUTDIR/BootKiv-VERSION-win64-setup.exe and OUTDIR/BootKiv-VERSION-win64.zip
# (the zip holds the folder as BootKiv/) and prints their paths.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ $# -eq 3 ]] || {
  echo "usage: $0 STAGE OUTDIR VERSION" >&2
  exit 2
}
stage=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
version=$3

die() {
  echo "package.sh: $*" >&2
  exit 1
}
[[ -f $stage/bootkiv.exe ]] || die "no bootkiv.exe in $stage"
command -v makensis >/dev/null || die "makensis not found (apt-get install nsis)"
command -v zip >/dev/null || die "zip not found (apt-get install zip)"

# The version resource takes four numbers: the project version's, padded.
numeric=${version%%[+~-]*}
[[ $numeric =~ ^[0-9]+(\.[0-9]+){0,3}$ ]] || die "version '$version' does not start with numbers"
while [[ $(tr -cd . <<<"$numeric" | wc -c) -lt 3 ]]; do numeric+=.0; done

work=$out/nsis
rm -rf "$work"
mkdir -p "$work"
# The uninstaller deletes what the installer wrote, deepest first, and nothing else.
# ($INSTDIR in the lines is NSIS's.)
filelist=$work/uninstall_files.nsh
# shellcheck disable=SC2016
(
  cd "$stage"
  if find . -mindepth 1 | grep -q '["$`]'; then die "a file name in $stage holds a character NSIS would read"; fi
  find . -type f | LC_ALL=C sort | sed -e 's|^\./||' -e 's|/|\\|g' -e 's|.*|  Delete "$INSTDIR\\&"|'
  find . -mindepth 1 -type d | LC_ALL=C sort -r | sed -e 's|^\./||' -e 's|/|\\|g' -e 's|.*|  RMDir "$INSTDIR\\&"|'
) >"$filelist"

installer=$out/BootKiv-$version-win64-setup.exe
zipfile=$out/BootKiv-$version-win64.zip
rm -f "$installer" "$zipfile"
if ! makensis -V2 -NOCD -DVERSION="$version" -DNUMVERSION="$numeric" -DSTAGE="$stage" \
  -DFILELIST="$filelist" -DOUTFILE="$installer" "$here/bootkiv.nsi" >"$work/makensis.log" 2>&1; then
  cat "$work/makensis.log" >&2
  die "makensis failed"
fi

# The zip: the same folder under the name BootKiv.
ln -s "$stage" "$work/BootKiv"
(cd "$work" && zip -q -r -X "$zipfile" BootKiv)
rm "$work/BootKiv"
echo "$installer"
echo "$zipfile"
