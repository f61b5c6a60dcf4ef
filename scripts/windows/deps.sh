#!/usr/bin/env bash
# Builds the Windows libraries the cross build links against, from Debian's own
# source packages, with Debian's MinGW-w64 (posix threads) compilers:
#   Boost 1.74 (static: system thread chrono filesystem date_time)
#   Qt 5.15 qtbase (shared: Core Gui Widgets Test, the windows platform plugin)
# Each is built once into a cache outside the clone, in a folder named after the
# package, its Debian version and a short hash of its recipe and the compiler, so
# a second run costs nothing; a build that did not finish is started afresh.
#
# Prints the two prefixes as shell lines (BOOTKIV_WIN_BOOST=..., BOOTKIV_WIN_QT=...)
# on stdout and nothing else when all went well.
#
# Environment:
#   BOOTKIV_WINDOWS_CACHE  cache folder (default: ${XDG_CACHE_HOME:-~/.cache}/bootkiv-windows)
#   BOOTKIV_JOBS           parallel jobs (default: nproc)
#   BOOTKIV_WIN_DEPS_ONLY  boost: build Boost only; all (default): Boost and Qt
#   BOOTKIV_WIN_ON_BOOST   a command run (eval'd) once Boost is ready, with
#                          BOOTKIV_WIN_BOOST set, before Qt starts
set -euo pipefail

cache=${BOOTKIV_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/bootkiv-windows}
jobs=${BOOTKIV_JOBS:-$(nproc)}
only=${BOOTKIV_WIN_DEPS_ONLY:-all}
triple=x86_64-w64-mingw32
case "$only" in boost | all) ;; *)
  echo "BOOTKIV_WIN_DEPS_ONLY must be boost or all, not '$only'" >&2
  exit 2
  ;;
esac

say() { echo "deps.sh: $*" >&2; }
die() {
  say "$*"
  exit 1
}

# A step's output goes to a log; on failure its tail is shown with the log's name.
run_logged() { # log command...
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    say "failed: $*"
    tail -n 40 "$log" >&2
    die "full log: $log"
  fi
}

# shellcheck source-path=SCRIPTDIR source=../lib/packages.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/packages.sh"

install_missing g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  g++ make bison dpkg-dev xz-utils perl python3 ca-certificates

cxx_version=$($triple-g++-posix -dumpfullversion)

# The posix variants under the plain names that Qt's win32-g++ mkspec calls
# ($CROSS_COMPILE gcc, g++), whatever the system's alternatives point to: Qt and
# our programs must share one C++ runtime.
toolbin=$cache/toolbin
mkdir -p "$toolbin"
for t in gcc g++ c++ cpp; do
  ln -sfn "/usr/bin/$triple-$t-posix" "$toolbin/$triple-$t"
done
[[ -e /usr/bin/$triple-c++-posix ]] || ln -sfn "/usr/bin/$triple-g++-posix" "$toolbin/$triple-c++"
[[ -e /usr/bin/$triple-cpp-posix ]] || rm -f "$toolbin/$triple-cpp"
export PATH=$toolbin:$PATH

# ---------------------------------------------------------------------------
# Debian's source packages through an apt configuration of our own: deb-src
# lines made from the system's own deb entries for its release, a private list
# folder and cache. The system's apt configuration and lists stay as they are.
aptdir=$cache/apt
apt_opts=(
  -o "Dir::Etc::SourceList=$aptdir/sources.list"
  -o "Dir::Etc::SourceParts=$aptdir/sources.list.d"
  -o "Dir::State::Lists=$aptdir/lists"
  -o "Dir::Cache=$aptdir/cache"
  -o "APT::Sandbox::User=root"
)

# One-line deb-src entries from the system's deb entries (one-line and deb822
# forms) whose suite belongs to this release.
system_src_entries() {
  local codename
  # shellcheck disable=SC1091
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [[ -n $codename ]] || die "no VERSION_CODENAME in /etc/os-release"
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    awk -v rel="$codename" '
      /^[ \t]*deb[ \t]/ {
        line = $0; sub(/^[ \t]*deb[ \t]+/, "", line)
        opts = ""
        if (line ~ /^\[/) { opts = substr(line, 1, index(line, "]")); line = substr(line, index(line, "]") + 1) }
        n = split(line, w, /[ \t]+/); i = 1; while (w[i] == "") i++
        if (w[i + 1] == rel || index(w[i + 1], rel "-") == 1 || index(w[i + 1], rel "/") == 1)
          print "deb-src " opts " " substr(line, index(line, w[i]))
      }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk -v rel="$codename" '
      function flush(   nu, ns, u, s, i, j, o) {
        if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no") {
          nu = split(uris, u, /[ \t]+/); ns = split(suites, s, /[ \t]+/)
          o = (signed != "") ? "[signed-by=" signed "] " : ""
          for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
            if (u[i] != "" && (s[j] == rel || index(s[j], rel "-") == 1))
              print "deb-src " o u[i] " " s[j] " " comps
        }
        types = uris = suites = comps = signed = enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      {
        key = tolower($1); val = $0; sub(/^[^:]*:[ \t]*/, "", val)
        if (key == "types:") types = val
        else if (key == "uris:") uris = val
        else if (key == "suites:") suites = val
        else if (key == "components:") comps = val
        else if (key == "signed-by:") signed = val
        else if (key == "enabled:") enabled = tolower(val)
      }
      END { flush() }' "$f"
  done
}

apt_ready=""
private_apt() {
  [[ -n $apt_ready ]] && return 0
  mkdir -p "$aptdir/sources.list.d" "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
  local entries
  entries=$(system_src_entries | sort -u)
  [[ -n $entries ]] || die "no Debian entries for this release in /etc/apt/sources.list(.d) to fetch sources from"
  # Lists younger than a day for the same entries are good enough.
  local stale=""
  if [[ ! -f $aptdir/sources.list || $(cat "$aptdir/sources.list") != "$entries" ]]; then
    printf '%s\n' "$entries" >"$aptdir/sources.list"
    stale=1
  fi
  if [[ -n $stale || -z $(find "$aptdir/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 -print -quit) ]]; then
    run_logged "$aptdir/update.log" apt-get "${apt_opts[@]}" update
  fi
  apt_ready=1
}

src_version() { # source package
  apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null |
    awk '/^Version:/ {print $2}' | sort -V | tail -n 1
}

# Unpacks a source package (Debian's patches applied) into $2/src.
fetch_source() { # package version work-folder
  local pkg=$1 ver=$2 work=$3
  mkdir -p "$work/dl"
  (cd "$work/dl" && run_logged "$work/source.log" apt-get "${apt_opts[@]}" source -qq "$pkg=$ver")
  local dir
  dir=$(find "$work/dl" -mindepth 1 -maxdepth 1 -type d -print -quit)
  [[ -n $dir ]] || die "apt-get source $pkg=$ver left no folder in $work/dl"
  mv "$dir" "$work/src"
  rm -rf "$work/dl"
}

short_hash() { sha256sum | cut -c1-10; }

# ---------------------------------------------------------------------------
boost_flags=(toolset=gcc-mingw target-os=windows link=static runtime-link=shared threading=multi
  variant=release address-model=64 architecture=x86 --layout=system
  --with-system --with-thread --with-chrono --with-filesystem --with-date_time)

build_boost() { # prefix work
  local prefix=$1 work=$2 src=$2/src log=$2/build.log
  local engine=$src/tools/build/src/engine
  # Debian drops the generated jam grammar from its source; bison makes it again.
  if [[ ! -f $engine/jamgram.cpp ]]; then
    (cd "$engine" && run_logged "$log" bison -y -d -o jamgram.cpp jamgram.y)
  fi
  (cd "$src" && run_logged "$log" ./bootstrap.sh --with-toolset=gcc)
  cat >"$work/user-config.jam" <<EOF
using gcc : mingw : $triple-g++-posix :
  <rc>$triple-windres <archiver>$triple-ar <ranlib>$triple-ranlib ;
EOF
  (cd "$src" && run_logged "$log" ./b2 -q -d0 -j"$jobs" --user-config="$work/user-config.jam" \
    --build-dir="$work/b2" --prefix="$prefix" "${boost_flags[@]}" install)
  mkdir -p "$prefix/licenses"
  cp "$src/LICENSE_1_0.txt" "$prefix/licenses/Boost-LICENSE_1_0.txt"
}

# ---------------------------------------------------------------------------
qt_flags=(-xplatform win32-g++ -device-option "CROSS_COMPILE=$triple-"
  -opensource -confirm-license -release -shared -nomake examples -nomake tests
  -no-opengl -no-dbus -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-pcre -qt-harfbuzz
  -no-feature-tabletevent -no-sql-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql
  -no-feature-sql -no-feature-network -no-feature-xml -no-feature-concurrent
  -no-icu -no-openssl -no-fontconfig -no-glib)

build_qt() { # prefix work
  local prefix=$1 work=$2 src=$2/src log=$2/build.log
  mkdir -p "$work/build"
  # The host tools (moc, rcc, uic, qmake) are built with the build machine's g++.
  (cd "$work/build" && run_logged "$log" "$src/configure" -prefix "$prefix" "${qt_flags[@]}")
  (cd "$work/build" && run_logged "$log" make -j"$jobs")
  (cd "$work/build" && run_logged "$log" make install)
  # The licences go with the DLLs into the program folder.
  mkdir -p "$prefix/licenses"
  local f
  for f in "$src"/LICENSE.*; do cp "$f" "$prefix/licenses/Qt-${f##*/}"; done
}

# ---------------------------------------------------------------------------
# Builds package $1 with function $2 unless its stamped prefix exists; prints
# the prefix.
cached_build() { # package builder flags...
  local pkg=$1 builder=$2
  shift 2
  private_apt
  local ver
  ver=$(src_version "$pkg")
  [[ -n $ver ]] || die "no source package $pkg in the lists made from the system's entries"
  local hash
  hash=$({
    declare -f "$builder" fetch_source
    printf '%s\n' "$cxx_version" "$@"
  } | short_hash)
  local name="$pkg-$ver-$hash"
  local prefix=$cache/$name work=$cache/$name.work
  if [[ -f $prefix/.bootkiv-complete ]]; then
    echo "$prefix"
    return 0
  fi
  say "building $pkg $ver (once; log in $work)"
  rm -rf "$prefix" "$work"
  mkdir -p "$work"
  fetch_source "$pkg" "$ver" "$work"
  "$builder" "$prefix" "$work"
  printf '%s %s\n' "$pkg" "$ver" >"$prefix/.bootkiv-complete"
  rm -rf "$work"
  echo "$prefix"
}

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9 || die "cannot lock $cache"

boost=$(cached_build boost1.74 build_boost "${boost_flags[@]}")
echo "BOOTKIV_WIN_BOOST=$boost"
if [[ -n ${BOOTKIV_WIN_ON_BOOST:-} ]]; then
  (export BOOTKIV_WIN_BOOST=$boost && eval "$BOOTKIV_WIN_ON_BOOST")
fi
[[ $only == boost ]] && exit 0

qt=$(cached_build qtbase-opensource-src build_qt "${qt_flags[@]}")
echo "BOOTKIV_WIN_QT=$qt"
