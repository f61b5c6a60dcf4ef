#!/usr/bin/env bash
# bootkiv-cli.exe under wine against the Linux simulator: list, write (checked
# against the new list), erase, boot and reset over loopback UDP; a list of two
# recorders at once with its maintenance record; a list and a write over a COM
# port whose far end is the simulator's pty (mapped into the prefix as comN),
# so the bytes pass the Win32 serial calls; the console fed by a pipe; a UTF-8
# tag and file name given on the command line (pack ... PROGRAM=Демо, then
# inspect). And bootkiv-sim.exe under wine, answering the Linux bootkiv-cli.
#
# Usage: scripts/windows/cli_under_wine.sh [LINUX_BUILD [WINDOWS_BUILD]]
#   LINUX_BUILD    a Linux build folder with tools/bootkiv-sim (default: build)
#   WINDOWS_BUILD  a Windows build folder with bin/bootkiv-cli.exe (default: build-win)
# The wine prefix is a private one, made and removed here; its wine server is
# the only one ended. Exit status 0 when every case passed, 1 otherwise, 77
# when wine or a program is missing (the cases were skipped).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
linux_build=$(cd "${1:-$here/build}" 2>/dev/null && pwd) || linux_build=${1:-$here/build}
windows_build=$(cd "${2:-$here/build-win}" 2>/dev/null && pwd) || windows_build=${2:-$here/build-win}
sim=$linux_build/tools/bootkiv-sim
linux_cli=$linux_build/tools/bootkiv-cli
cli=$windows_build/bin/bootkiv-cli.exe
sim_exe=$windows_build/bin/bootkiv-sim.exe

# shellcheck source-path=SCRIPTDIR source=../lib/wine.sh
. "$here/scripts/lib/wine.sh"
find_wine || wine=""
for need in "$wine" "$sim" "$linux_cli" "$cli" "$sim_exe"; do
  if [[ -z $need || ! -x $need && ! -f $need ]]; then
    echo "cli_under_wine: skipped: missing ${need:-wine64}" >&2
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bootkiv-cli-wine.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
sim_pid="" sim_exe_pid=""
stop() {
  if [[ -n $sim_pid ]]; then kill "$sim_pid" 2>/dev/null || true; fi
  if [[ -n $sim_exe_pid ]]; then kill "$sim_exe_pid" 2>/dev/null || true; fi
  # Only the wine server of our own prefix.
  if [[ -n $wineserver ]]; then "$wineserver" -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop EXIT

failures=0
passes=0
pass() {
  passes=$((passes + 1))
  echo "PASS  $1"
}
fail() {
  failures=$((failures + 1))
  echo "FAIL  $1"
  [[ -n ${2:-} ]] && sed 's/^/      | /' <<<"$2"
}

# The program's output with the console's CR LF turned into LF.
out="" code=0
run() {
  out=$("${preload[@]}" "$wine" "$cli" "$@" 2>&1 | tr -d '\r')
  code=${PIPESTATUS[0]}
}
# expect NAME EXIT-CODE TEXT...: the last run ended with EXIT-CODE and its
# output holds every TEXT.
expect() {
  local name=$1 want=$2
  shift 2
  if [[ $code != "$want" ]]; then
    fail "$name: exit $code, expected $want" "$out"
    return 1
  fi
  local text
  for text in "$@"; do
    if ! grep -qF -- "$text" <<<"$out"; then
      fail "$name: no '$text' in the output" "$out"
      return 1
    fi
  done
  pass "$name"
}

"$wine" wineboot --init >/dev/null 2>&1 || true
[[ -n $wineserver ]] && "$wineserver" -w 2>/dev/null

# Wine gives up a wait for serial input on a device whose modem lines it cannot
# read, as a pty's; the preload of the serial tests answers that for ptys.
preload=(env)
if command -v cc >/dev/null &&
  cc -shared -fPIC -O2 -o "$work/wine_pty_modem.so" "$here/scripts/wine_pty_modem.c" -ldl 2>/dev/null; then
  preload=(env "LD_PRELOAD=$work/wine_pty_modem.so")
fi

# Two simulated recorders: their first lines name their UDP ports, then their ptys.
coproc SIM { exec "$sim" --port 0 --count 2 --serial-pty; }
sim_pid=$SIM_PID
port="" port2="" pty=""
while read -r -t 10 line <&"${SIM[0]}"; do
  case $line in
    udp\ *) if [[ -z $port ]]; then port=${line##*:}; else port2=${line##*:}; fi ;;
    pty\ *)
      pty=${line#pty }
      break
      ;;
  esac
done
if [[ -z $port || -z $port2 || -z $pty ]]; then
  echo "cli_under_wine: the simulator did not start" >&2
  exit 1
fi
com=7
ln -sfn "$pty" "$WINEPREFIX/dosdevices/com$com"

cd "$work" || exit 1
printf '123456\n' >pw.txt
chmod 600 pw.txt
net=(--ip 127.0.0.1 --port "$port" --password-file pw.txt)
head -c 6000 /dev/urandom >image.bin

# The UTF-8 argument: a name outside the ANSI code page survives the command line.
run pack --image image.bin -o demo.tfw SYSTEM=SAM3S4 PROGRAM=Демо CRC=1a2b3c4d VRS=01020007
expect "pack with PROGRAM=Демо" 0 "demo.tfw: 4 tags" &&
  run inspect demo.tfw && expect "inspect shows Демо" 0 "PROGRAM=Демо" "Version: 1.2.7"
# A file named in UTF-8 opens through the wide calls.
run pack --image image.bin -o "прошивка.tfw" SYSTEM=SAM3S4 PROGRAM=Demo2 CRC=1a2b3c4d VRS=01020008
expect "pack to a UTF-8 file name" 0 "прошивка.tfw: 4 tags" &&
  run inspect "прошивка.tfw" && expect "inspect of a UTF-8 file name" 0 "PROGRAM=Demo2"

run list "${net[@]}"
expect "list over UDP" 0 "SAM3S4(2)" "KIV main unit" "Signal processing"

run write demo.tfw "${net[@]}"
expect "write over UDP, checked against the new list" 0 "The new list holds it in slot" "Демо"
slot=$(sed -n 's/^The new list holds it in slot \([0-9]*\):.*/\1/p' <<<"$out")

run list "${net[@]}"
expect "list after the write shows the image" 0 "Демо"
# The private copy that was sent and its folder are gone again.
left=$(find "$WINEPREFIX/drive_c" -name 'bootkiv-write-*' 2>/dev/null)
if [[ -z $left ]]; then pass "the write's private copy was removed"; else fail "the write's private copy was left" "$left"; fi

run boot "${slot:-2}" "${net[@]}"
expect "boot over UDP" 0

run reset "${net[@]}"
expect "reset over UDP" 0

run erase "${slot:-2}" --yes "${net[@]}"
expect "erase over UDP" 0
if [[ $code == 0 ]]; then
  if grep -qF "Демо" <<<"$out"; then fail "erase: the new list still holds the image" "$out"; else pass "erase: the image left the new list"; fi
fi

# Two recorders at once: one wait on both links; a record line for each.
run list --ip "127.0.0.1:$port" --ip "127.0.0.1:$port2" --password-file pw.txt --report record.jsonl
expect "list of two recorders at once" 0 "127.0.0.1:$port" "127.0.0.1:$port2"
if [[ $(grep -c '"command":"list"' record.jsonl 2>/dev/null) == 2 ]] && grep -q '"ok":true' record.jsonl; then
  pass "the maintenance record has a line per recorder"
else
  fail "the maintenance record" "$(cat record.jsonl 2>&1)"
fi

# A write to both at once: their uploads share the run's few I/O threads.
run write demo.tfw --ip "127.0.0.1:$port" --ip "127.0.0.1:$port2" --password-file pw.txt
expect "write to two recorders at once" 0 "127.0.0.1:$port" "127.0.0.1:$port2"

# A wrong password ends as a failure with exit 1.
printf '654321\n' >wrong.txt
run list --ip 127.0.0.1 --port "$port" --password-file wrong.txt
expect "list with a wrong password fails" 1

# The serial cases: the simulator's pty is COM7 inside the prefix.
run list --com "$com"
expect "list over COM$com (the pty)" 0 "SAM3S4(2)" "KIV main unit"

run list --serial "COM$com"
expect "list with --serial COM$com" 0 "SAM3S4(2)"

run list --serial "\\\\.\\COM$com"
expect "list with --serial \\\\.\\COM$com" 0 "SAM3S4(2)"

run write demo.tfw --com "$com"
expect "write over COM$com" 0 "The new list holds it in slot" "Демо"

# Piped commands into the console: the reader of a pipe on Windows.
printf 'CONNECT%04d\nERASE 7\n' "$com" | "${preload[@]}" "$wine" "$cli" console --linger-ms 5000 >console.txt 2>&1
code=$?
out=$(tr -d '\r' <console.txt)
expect "console reads piped commands over COM$com" 0 "Open session at COM$com." "@CONNECTED" "Firmwares list successfully readed!" "@DISCONNECTED"

# The simulator's Windows build, answering the Linux command line.
# (The Linux one ends first: one coprocess at a time.)
kill "$sim_pid" 2>/dev/null
wait "$sim_pid" 2>/dev/null
sim_pid=""
coproc SIMEXE { exec "$wine" "$sim_exe" --port 0; }
sim_exe_pid=$SIMEXE_PID
exe_port=""
if read -r -t 60 line <&"${SIMEXE[0]}"; then
  line=${line%$'\r'}
  [[ $line == udp\ * ]] && exe_port=${line##*:}
fi
if [[ -z $exe_port ]]; then
  fail "bootkiv-sim.exe did not start" "$line"
else
  out=$(env -u BOOTKIV_PASSWORD "$linux_cli" list --ip 127.0.0.1 --port "$exe_port" --password-file pw.txt 2>&1)
  code=$?
  expect "bootkiv-sim.exe answers a list" 0 "Слот" "KIV main unit"
  out=$(env -u BOOTKIV_PASSWORD "$linux_cli" write demo.tfw --ip 127.0.0.1 --port "$exe_port" --password-file pw.txt 2>&1)
  code=$?
  expect "bootkiv-sim.exe takes a write" 0 "The new list holds it in slot" "Демо"
fi
# Its pseudo-terminal has no Windows form: refused with a reason.
out=$("$wine" "$sim_exe" --port 0 --serial-pty </dev/null 2>&1 | tr -d '\r')
code=${PIPESTATUS[0]}
expect "bootkiv-sim.exe refuses --serial-pty" 1 "--serial-pty needs a POSIX pseudo-terminal"

echo "cli_under_wine: $passes passed, $failures failed (wine $("$wine" --version 2>/dev/null || echo '?'))"
[[ $failures == 0 ]]
