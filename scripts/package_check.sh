#!/usr/bin/env bash
# Builds the two Debian packages (bootkiv: the window; bootkiv-cli: the command
# line and the simulator) from a hardened Release build of their own, checks
# what they hold and depend on, runs lintian on them (any error or warning
# fails), then installs them with dpkg into a throwaway root and tries the
# installed programs there: their linked libraries, `man bootkiv-cli`, the bash
# completion, `bootkiv-cli --help`, then a short `bootkiv-cli list` against the
# installed simulator. Exits non-zero on the first failure.
#
# The throwaway root is an overlay over / in a private mount namespace, its
# changes in memory: when the check ends they are gone, so the machine's own
# dpkg database and /usr stay as they were. Without mount namespaces (an
# unprivileged container) the packages are installed for real and removed
# afterwards, unless a bootkiv package was installed before.
#
# Usage: scripts/package_check.sh   (build folder: $BOOTKIV_PACKAGE_BUILD_DIR,
#                                    default build-package next to the sources)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
self="$here/scripts/package_check.sh"

step() { echo "== $*"; }
fail() {
  echo "package check FAILED: $*" >&2
  exit 1
}

# Runs inside the installed system (the throwaway root, or the machine itself):
# tries what dpkg installed. Arguments: the two .deb files.
try_installed() {
  step "dpkg -i $(basename "$1") $(basename "$2")"
  # --path-include: a machine that leaves manual pages out (a slim image's
  # path-exclude) still gets ours, which the check reads.
  dpkg --path-include='/usr/share/man/man1/bootkiv*' -i "$1" "$2"
  local bin=/usr/bin p
  for p in bootkiv bootkiv-cli bootkiv-sim; do
    [[ -x $bin/$p ]] || fail "$bin/$p is not installed"
  done

  # A private settings store, so the check neither reads nor writes the user's.
  work=$(mktemp -d)
  export HOME=$work/home XDG_CONFIG_HOME=$work/config
  mkdir -p "$HOME" "$XDG_CONFIG_HOME"
  sim_pid=""
  trap cleanup_try EXIT

  step "the command line links no Qt Widgets or Gui"
  for p in bootkiv-cli bootkiv-sim; do
    ldd "$bin/$p" >"$work/ldd.txt" || fail "ldd $p failed"
    if grep -qE 'libQt5(Widgets|Gui)' "$work/ldd.txt"; then
      fail "$p links $(grep -oE 'libQt5(Widgets|Gui)[^ ]*' "$work/ldd.txt" | tr '\n' ' ')"
    fi
    if grep -q 'not found' "$work/ldd.txt"; then
      fail "$p lacks a library: $(grep 'not found' "$work/ldd.txt")"
    fi
  done
  grep -q 'libQt5Widgets' < <(ldd "$bin/bootkiv") || fail "bootkiv does not link Qt Widgets"

  step "man bootkiv-cli"
  for p in bootkiv bootkiv-cli bootkiv-sim; do
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 "$p" >"$work/man.txt" 2>"$work/man.err" ||
      fail "man $p exited $?: $(cat "$work/man.err")"
    [[ ! -s $work/man.err ]] || fail "man $p warned: $(cat "$work/man.err")"
    grep -q "^NAME" "$work/man.txt" || fail "man $p shows no NAME section"
  done
  LC_ALL=C.UTF-8 MANWIDTH=80 man bootkiv-cli >"$work/man.txt"
  grep -q -- '--password-file' "$work/man.txt" || fail "man bootkiv-cli lacks --password-file"

  step "bash completion of bootkiv-cli"
  local completion=/usr/share/bash-completion/completions/bootkiv-cli
  [[ -f $completion ]] || fail "$completion is not installed"
  if [[ -f /usr/share/bash-completion/bash_completion ]]; then
    # A line (words before the cursor, then the word being completed) and
    # what completing it must offer.
    local cases=(
      "|wr" "write"
      "|" "console inspect pack list erase boot reset write help version --help --version"
      "list|--p" "--port --password-file --parallel"
      "erase 1|--y" "--yes"
      "help|l" "list"
      "write x.tfw|--w" "--window"
      "erase|" "0 1 2 3 4 5 6 7"
      "pack|--" "--image --output --force --help"
      "console|--" "--linger-ms --help"
    )
    local i got
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
      got=$(COMPLETION_LINE=${cases[i]} bash --norc --noprofile -c '
        source /usr/share/bash-completion/bash_completion
        source '"$completion"'
        before=${COMPLETION_LINE%|*} cur=${COMPLETION_LINE#*|}
        read -r -a COMP_WORDS <<<"bootkiv-cli $before"
        COMP_WORDS+=("$cur")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="${COMP_WORDS[*]}" COMP_POINT=${#COMP_LINE}
        _bootkiv_cli bootkiv-cli "$cur" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "')
      local want
      want=$(tr ' ' '\n' <<<"${cases[i + 1]}" | sort | tr '\n' ' ')
      [[ $got == "$want" ]] || fail "completing '${cases[i]}' offered '$got', not '$want'"
    done
  else
    # Without bash-completion's helpers the file can only be checked for syntax.
    bash -n "$completion" || fail "$completion is not valid bash"
  fi

  step "bootkiv-cli --help"
  "$bin/bootkiv-cli" --help >"$work/help.txt" || fail "bootkiv-cli --help exited $?"
  grep -q '^Usage: bootkiv-cli' "$work/help.txt" || fail "bootkiv-cli --help printed no usage"

  # The manual pages and the completion are written by hand from the --help
  # texts: an option or a command added to a program and not to them fails here.
  step "every command and option of --help is in the manual pages and the completion"
  local page
  for page in bootkiv-cli bootkiv-sim; do
    zcat "/usr/share/man/man1/$page.1.gz" | sed 's/\\-/-/g' >"$work/$page.roff"
  done
  local c opt commands options
  for c in "" console inspect pack list erase boot reset write; do
    # shellcheck disable=SC2086 # no command: the program's own --help
    "$bin/bootkiv-cli" $c --help
  done >"$work/help_all.txt"
  mapfile -t commands < <(sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p' "$work/help.txt")
  [[ ${#commands[@]} -gt 0 ]] || fail "bootkiv-cli --help lists no commands"
  for c in "${commands[@]}"; do
    grep -qw -- "$c" "$work/bootkiv-cli.roff" || fail "man bootkiv-cli lacks the command $c"
    grep -qw -- "$c" <<<"$(grep -E '^ *local commands=' "$completion")" || fail "the completion lacks the command $c"
  done
  mapfile -t options < <(grep -oE -- '--[a-z][a-z-]*' "$work/help_all.txt" | sort -u)
  for opt in "${options[@]}"; do
    grep -qF -- "$opt" "$work/bootkiv-cli.roff" || fail "man bootkiv-cli lacks $opt"
    grep -qF -- "$opt" "$completion" || fail "the completion lacks $opt"
  done
  mapfile -t options < <("$bin/bootkiv-sim" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
  for opt in "${options[@]}"; do
    grep -qF -- "$opt" "$work/bootkiv-sim.roff" || fail "man bootkiv-sim lacks $opt"
  done

  step "bootkiv-sim --port 0"
  "$bin/bootkiv-sim" --port 0 >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  local port="" _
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
  local status=0
  BOOTKIV_PASSWORD=123456 "$bin/bootkiv-cli" list --ip 127.0.0.1 --port "$port" >"$work/list.txt" || status=$?
  cat "$work/list.txt"
  [[ $status -eq 0 ]] || fail "bootkiv-cli list exited $status"
  rows=$(grep -cE '^ *[0-9]+ ' "$work/list.txt" || true)
  [[ $rows -gt 0 ]] || fail "bootkiv-cli list printed no firmware row"
  echo "installed programs passed: $rows firmware rows listed"
}

cleanup_try() {
  if [[ -n ${sim_pid:-} ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "${work:?}"
}

# Internal entry points: the throwaway root's set-up (in its own mount
# namespace, from unshare) and the try-out inside it (from chroot).
case ${1:-} in
--throwaway-root)
  shift
  deb_window=$1 deb_cli=$2 build=$3 ov=$4
  # Nothing mounted from here on reaches the machine's own namespace.
  mount --make-rprivate /
  mount -t tmpfs -o mode=0700 bootkiv-check "$ov"
  mkdir "$ov/upper" "$ov/work" "$ov/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$ov/upper,workdir=$ov/work" "$ov/root"
  # The kernel's own file systems, where this machine has them: processes and
  # the kernel's objects by their types, the devices where the null device is.
  proc_at=$(findmnt -rno TARGET -t proc | head -n 1)
  sys_at=$(findmnt -rno TARGET -t sysfs | head -n 1)
  dev_at=$(stat -c %m /dev/null)
  [[ -n $proc_at ]] && mount -t proc proc "$ov/root$proc_at"
  for at in "$dev_at" "$sys_at"; do
    [[ -n $at && $at != / ]] && mount --rbind "$at" "$ov/root$at"
  done
  # The sources and the packages, where the check expects them.
  for d in "$here" "$build"; do
    mkdir -p "$ov/root$d"
    mount --bind "$d" "$ov/root$d"
  done
  chroot "$ov/root" /usr/bin/env PATH=/usr/sbin:/usr/bin:/sbin:/bin bash "$self" --installed \
    "$deb_window" "$deb_cli"
  exit
  ;;
--installed)
  shift
  try_installed "$@"
  exit 0
  ;;
esac

build=${BOOTKIV_PACKAGE_BUILD_DIR:-$here/build-package}
jobs=$(nproc)
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"

# CPack's Debian generator needs file (to find the programs) and dpkg-shlibdeps
# and dpkg-buildflags (dpkg-dev); lintian judges the packages.
for tool in file dpkg-shlibdeps dpkg-buildflags lintian; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

# Debian's hardening flags, as a Debian build would use them (bind now, fortify,
# stack protector, read-only relocations).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

step "configure and build (Release) in $build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DBOOTKIV_BENCH=OFF -DBOOTKIV_GUI=ON \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >/dev/null
cmake --build "$build" -j "$jobs"

step "cpack -G DEB"
rm -f "$build"/bootkiv_*.deb "$build"/bootkiv-cli_*.deb
(cd "$build" && cpack -G DEB)
one_deb() {
  local found=("$build/$1"_*.deb)
  [[ ${#found[@]} -eq 1 && -f ${found[0]} ]] || fail "expected one $1_*.deb in $build"
  echo "${found[0]}"
}
deb_window=$(one_deb bootkiv)
deb_cli=$(one_deb bootkiv-cli)
version=$(dpkg-deb --field "$deb_cli" Version)
[[ $(dpkg-deb --field "$deb_window" Version) == "$version" ]] || fail "the two packages differ in version"
dpkg --compare-versions "$version" gt 1.0.0 || fail "version $version does not install over 1.0.0"

# What each package must hold and must not, and the runtime libraries that
# dpkg-shlibdeps must have found for it.
holds() { # DEB FILE...
  local deb=$1 paths f
  shift
  paths=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
  for f in "$@"; do
    grep -qxF "./usr/$f" <<<"$paths" || fail "$(basename "$deb") lacks /usr/$f"
  done
}
depends_on() { # DEB LIB...
  local deb=$1 depends lib
  shift
  depends=$(dpkg-deb --field "$deb" Depends)
  for lib in "$@"; do
    grep -qF "$lib" <<<"$depends" || fail "$(basename "$deb") Depends lacks $lib: $depends"
  done
}
for deb in "$deb_window" "$deb_cli"; do
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb"
done
holds "$deb_window" bin/bootkiv share/applications/bootkiv.desktop share/icons/hicolor/64x64/apps/bootkiv.png \
  share/man/man1/bootkiv.1.gz share/doc/bootkiv/copyright share/doc/bootkiv/changelog.Debian.gz
holds "$deb_cli" bin/bootkiv-cli bin/bootkiv-sim share/man/man1/bootkiv-cli.1.gz share/man/man1/bootkiv-sim.1.gz \
  share/bash-completion/completions/bootkiv-cli share/doc/bootkiv-cli/copyright \
  share/doc/bootkiv-cli/changelog.Debian.gz share/doc/bootkiv-cli/README.md share/doc/bootkiv-cli/docs/user-guide.md
if grep -qE '/usr/bin/bootkiv$' <<<"$(dpkg-deb --contents "$deb_cli")"; then fail "bootkiv-cli holds the window"; fi
depends_on "$deb_window" libqt5widgets5 libqt5core5a libboost-thread1.74.0
depends_on "$deb_cli" libqt5core5a libboost-thread1.74.0
if grep -qE 'libqt5(widgets|gui)' <<<"$(dpkg-deb --field "$deb_cli" Depends)"; then
  fail "bootkiv-cli depends on Qt Widgets or Gui: $(dpkg-deb --field "$deb_cli" Depends)"
fi
# The changelog's newest entry names the package's own version.
changelog=$(zcat "$build/generated/changelog.Debian.gz")
grep -qF "bootkiv ($version) " <<<"${changelog%%$'\n'*}" ||
  fail "the changelog's newest entry is not $version"

step "lintian"
# --fail-on: warnings fail as errors do; the grep is for a lintian that exits 0 regardless.
lintian_out=$(lintian --tag-display-limit 0 --fail-on error,warning "$deb_window" "$deb_cli" 2>&1) ||
  fail "lintian: $lintian_out"
echo "$lintian_out"
if grep -E '^[EW]: ' <<<"$lintian_out"; then fail "lintian reported errors or warnings"; fi

# Anything the try-out leaves is removed again: a throwaway root, else dpkg -r.
if $sudo unshare --mount --fork true 2>/dev/null; then
  step "a throwaway root (overlay over /, in a private mount namespace)"
  # The overlay's mount point, in /tmp; empty again once the namespace has gone.
  ov=$(mktemp -d)
  status=0
  $sudo unshare --mount --fork bash "$self" --throwaway-root "$deb_window" "$deb_cli" "$build" "$ov" || status=$?
  rmdir "$ov"
  [[ $status -eq 0 ]] || exit "$status"
else
  installed_before=$(dpkg-query -W -f='${db:Status-Abbrev}${Package}\n' bootkiv bootkiv-cli 2>/dev/null |
    grep -c '^ii' || true)
  if [[ $installed_before -gt 0 ]]; then
    echo "no mount namespaces: installing over the bootkiv packages already installed; they stay so"
    $sudo bash "$self" --installed "$deb_window" "$deb_cli"
  else
    echo "no mount namespaces: installing for real, removed afterwards"
    status=0
    $sudo bash "$self" --installed "$deb_window" "$deb_cli" || status=$?
    $sudo dpkg --purge bootkiv bootkiv-cli >/dev/null
    [[ $status -eq 0 ]] || exit "$status"
  fi
fi

echo "package check passed: $(basename "$deb_window"), $(basename "$deb_cli")"
