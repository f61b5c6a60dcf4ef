#!/usr/bin/env python3
"""Runs every bootkiv-cli and bootkiv-sim example of the documents and of the
programs' own help against simulated recorders, and checks that each ends as
its text says.

The examples are found, not listed: the sh blocks and the inline commands of
the Markdown documents, the EXAMPLES of the manual pages, and the "Examples:"
of every command's --help. Each one runs in a folder of its own (its own HOME,
XDG_CONFIG_HOME, XDG_RUNTIME_DIR and TMPDIR) with a fresh simulated fleet of
four recorders holding the simulator's demo store, through bash, with
bootkiv-cli and bootkiv-sim on PATH as small wrappers that point the
examples' recorders at that fleet:

- an address (192.168.1.10 + K, or 127.0.0.1 for K = 0) stands for recorder
  K, its port for that recorder's port; a job that names no recorder gets
  recorder 0's port; any other address is a port where nothing answers;
- COM port N (BOOTKIV_COM<N>) and the adapters /dev/ttyUSB0 and /dev/pts/4
  are the simulator's pseudo-terminals;
- a file the example reads but does not make (a *.tfw file, an image, a
  password file, a targets file) is made first: a firmware of the demo's
  processor (another file to write or inspect: bytes that are no firmware), a
  password file with the simulator's password, a targets file naming the
  fleet;
- bootkiv-sim gets a free port and is stopped once it has printed its
  addresses (an example that starts it in the background waits for that).

The password comes from the environment (BOOTKIV_PASSWORD) or a file of the
example's folder, never from an argument list.

Usage: doc_examples_test.py --cli BOOTKIV_CLI --sim BOOTKIV_SIM --source DIR
       [--jobs N] [--match REGEX] [--list]
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

# The simulator's default password.
PASSWORD = "123456"
RECORDERS = 4
EXAMPLE_LIMIT_S = 90

# Examples that end otherwise than with exit status 0 on purpose: a pattern
# (searched in the example's text) and the exit status with the reason.
EXPECTED = [
    # (pattern, exit status, why)
]

# Examples that cannot run here, with the reason.
SKIPPED = [
    # (pattern, why)
    (r"\\\\\.\\|(?<!\w)COM\d+\b", "a Windows port name: the Windows build's own check tries those under wine"),
    (r"%\w+%|\.exe\b", "the Windows programs and folders: tried under wine by scripts/windows/"),
    (r"\b(sudo|apt|dpkg|cpack)\b", "installs packages: scripts/package_check.sh tries that"),
]

# Where examples are looked for: the user's documents and docs/man/*.1 (the
# measurement notes in docs/ hold commands for developers); these must hold
# some, so that a change of format cannot leave the test nothing.
DOCUMENTS = ["README.md", "docs/user-guide.md", "docs/cli-json.md"]
HOLDING_EXAMPLES = {"README.md", "docs/user-guide.md", "docs/cli-json.md", "docs/man/bootkiv-cli.1",
                    "docs/man/bootkiv-sim.1", "bootkiv-cli --help", "bootkiv-sim --help"}
# One of the programs where a command starts (after the variables it sets).
PROGRAM_WORD = re.compile(r"(?:^|[|;&(`]|\b(?:do|then|else|exec|time)\b)\s*(?:[A-Za-z_]\w*=\S*\s+)*"
                          r"(?:\S*/)?(bootkiv-cli|bootkiv-sim)(?=\s|$)")


class Example:
    def __init__(self, where, text):
        self.where = where
        self.text = text.strip()

    def __repr__(self):
        return "%s: %s" % (self.where, self.text)


# ---- finding the examples ----------------------------------------------------


def shell_complete(text):
    """Whether bash reads text as whole commands (no open quote, loop or
    continuation)."""
    if text.rstrip().endswith("\\"):
        return False
    run = subprocess.run(["bash", "-n"], input=text, capture_output=True, text=True)
    return run.returncode == 0


def commands_of(lines, where, first_line):
    """The commands of a block of shell lines (a command may span lines),
    those that run bootkiv-cli or bootkiv-sim."""
    found = []
    pending, start = [], 0
    for n, line in enumerate(lines):
        if not pending:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            start = n
        pending.append(line)
        text = "\n".join(pending)
        if shell_complete(text):
            if runs_program(text):
                found.append(Example("%s:%d" % (where, first_line + start), text))
            pending = []
    if pending:
        found.append(Example("%s:%d" % (where, first_line + start), "\n".join(pending)))
    return found


def runs_program(text):
    code = strip_comments(text)
    return PROGRAM_WORD.search(code) is not None


def strip_comments(text):
    try:
        lexer = shlex.shlex(text, posix=True, punctuation_chars=True)
        lexer.commenters = "#"
        lexer.whitespace_split = True
        return " ".join(lexer)
    except ValueError:
        return text


def markdown_examples(path, name):
    found = []
    lines = open(path, encoding="utf-8").read().split("\n")
    fence = None
    block, block_start = [], 0
    prose = []
    for n, line in enumerate(lines, 1):
        stripped = line.strip()
        if fence is None:
            m = re.match(r"^(```+|~~~+)\s*([\w-]*)", stripped)
            if m:
                fence, info = m.group(1), m.group(2).lower()
                block, block_start = [], n + 1
                shell_block = info in ("sh", "bash", "shell", "console")
                continue
            prose.append((n, line))
        else:
            if stripped.startswith(fence):
                if shell_block:
                    found += commands_of(block, name, block_start)
                fence = None
                continue
            block.append(line)
    found += inline_examples(prose, name)
    return found


def inline_examples(prose, name):
    """Commands written inline in the prose (`bootkiv-cli help reset`): a code
    span that starts with a program, after variables it sets, and gives it an
    option or the help command. A span that only names a command does not."""
    found = []
    # Paragraphs, so that a span broken across lines is read whole.
    paragraphs, current = [], []
    for n, line in prose:
        if line.strip():
            current.append((n, line))
        elif current:
            paragraphs.append(current)
            current = []
    if current:
        paragraphs.append(current)
    for paragraph in paragraphs:
        text = "\n".join(line for _, line in paragraph)
        for m in re.finditer(r"(?<!`)`([^`]+)`(?!`)", text):
            span = " ".join(m.group(1).split())
            words = span.split()
            k = 0
            while k < len(words) and re.match(r"^[A-Z_][A-Z0-9_]*=", words[k]):
                k += 1
            if k >= len(words) or words[k] not in ("bootkiv-cli", "bootkiv-sim"):
                continue
            rest = words[k + 1:]
            # "bootkiv-cli list: busy: ..." is what it prints, not a command.
            if not rest or rest[0].endswith(":"):
                continue
            if not any(w.startswith("-") for w in rest) and rest[0] != "help":
                continue
            line_no = paragraph[0][0] + text[: m.start()].count("\n")
            found.append(Example("%s:%d" % (name, line_no), span))
    return found


def roff_text(line):
    line = line.replace("\\-", "-").replace("\\(aq", "'").replace("\\(dq", '"')
    line = line.replace("\\(rs", "\\").replace("\\e", "\\").replace("\\&", "")
    return re.sub(r"\\f[BIRP]", "", line)


def manual_examples(path, name):
    lines = open(path, encoding="utf-8").read().split("\n")
    found = []
    in_examples = False
    block, block_start, in_block = [], 0, False
    for n, line in enumerate(lines, 1):
        if line.startswith(".SH"):
            in_examples = line.split(None, 1)[1:] == ["EXAMPLES"]
            continue
        if not in_examples:
            continue
        if line.startswith((".nf", ".EX")):
            in_block, block, block_start = True, [], n + 1
        elif line.startswith((".fi", ".EE")):
            found += commands_of(block, name, block_start)
            in_block = False
        elif in_block and not line.startswith("."):
            block.append(roff_text(line))
    return found


def help_examples(program, label, args):
    """The example lines of a help text: the indented lines under
    "Example:" or "Examples:", up to a blank line."""
    text = subprocess.run([program] + args, capture_output=True, text=True).stdout
    found, taking = [], False
    for n, line in enumerate(text.split("\n"), 1):
        if re.match(r"^Examples?:\s*$", line):
            taking = True
            continue
        if taking:
            if not line.strip():
                taking = False
                continue
            found += commands_of([line], label, n)
    return found, text


def help_commands(cli):
    """The commands the program's help lists."""
    text = subprocess.run([cli, "--help"], capture_output=True, text=True).stdout
    commands, taking = [], False
    for line in text.split("\n"):
        if re.match(r"^Commands:\s*$", line):
            taking = True
        elif taking and re.match(r"^  [a-z]", line):
            commands.append(line.split()[0])
        elif taking and not line.strip():
            taking = False
    return [c for c in commands if c not in ("help", "version")]


def find_examples(source, cli, sim):
    """Every example, and the sources where none was found though some should
    be (so that a change of format cannot make the test pass with nothing)."""
    examples, empty = [], []

    def take(label, found):
        examples.extend(found)
        if not found and label in HOLDING_EXAMPLES:
            empty.append(label)

    for doc in DOCUMENTS:
        take(doc, markdown_examples(os.path.join(source, doc), doc))
    man = os.path.join(source, "docs", "man")
    for page in sorted("docs/man/" + f for f in os.listdir(man) if f.endswith(".1")):
        take(page, manual_examples(os.path.join(source, page), page))
    take("bootkiv-cli --help", help_examples(cli, "bootkiv-cli --help", ["--help"])[0])
    commands = help_commands(cli)
    if not commands:
        empty.append("bootkiv-cli --help's list of commands")
    for command in commands:
        label = "bootkiv-cli %s --help" % command
        take(label, help_examples(cli, label, [command, "--help"])[0])
    take("bootkiv-sim --help", help_examples(sim, "bootkiv-sim --help", ["--help"])[0])
    return examples, empty


# ---- the wrappers: the examples' recorders and files made real -----------------


def wrapper_state():
    return json.loads(os.environ["BOOTKIV_DOC_STATE"])


def make_password_file(path):
    if not os.path.exists(path):
        with open(path, "w") as f:
            f.write(PASSWORD + "\n")
        os.chmod(path, 0o600)


def make_firmware(state, path):
    """A firmware file of the demo's main processor, newer than the demo's."""
    if os.path.exists(path):
        return
    image = path + ".image"
    with open(image, "wb") as f:
        f.write(bytes((i * 131 + i // 256) & 0xFF for i in range(3000)))
    subprocess.run([state["cli"], "pack", "--image", image, "-o", path, "SYSTEM=SAM3S4", "PROGRAM=KIV main unit",
                    "CRC=0badc0de", "VRS=01020004", "DATE=Mon Mar  9 10:00:00 2026"],
                   check=True, stdout=subprocess.DEVNULL)
    os.unlink(image)


def make_file_to_send(state, path):
    """A *.tfw file the example names is a firmware; another name (random.bin)
    a file of bytes that is none."""
    if path.endswith(".tfw"):
        make_firmware(state, path)
    elif not os.path.exists(path) and os.path.isdir(os.path.dirname(os.path.abspath(path))):
        with open(path, "wb") as f:
            f.write(bytes((i * 197 + 89) & 0xFF for i in range(4096)))


def port_of(address, state):
    """The port of the fleet's recorder that an example's address stands for;
    another address is one where no recorder answers."""
    host = address.rsplit(":", 1)[0] if address.count(":") == 1 else address
    if host == "127.0.0.1":
        return state["ports"][0]
    m = re.match(r"^192\.168\.1\.(\d+)$", host)
    if m and 10 <= int(m.group(1)) < 10 + len(state["ports"]):
        return state["ports"][int(m.group(1)) - 10]
    return state["silent"]


def option_values(args, name):
    """The values of --name V and --name=V, with their positions."""
    found = []
    k = 0
    while k < len(args):
        if args[k] == name and k + 1 < len(args):
            found.append((k, args[k + 1]))
            k += 2
            continue
        if args[k].startswith(name + "="):
            found.append((k, args[k][len(name) + 1:]))
        k += 1
    return found


def drop_option(args, name):
    out, k = [], 0
    while k < len(args):
        if args[k] == name:
            k += 2
            continue
        if not args[k].startswith(name + "="):
            out.append(args[k])
        k += 1
    return out


JOBS = ("list", "erase", "boot", "reset", "write")
# bootkiv-cli's options that take a value as the next word.
VALUE_OPTIONS = {"--ip", "--port", "--com", "--serial", "--password-file", "--window", "--program", "--slot-version",
                 "--version", "--expect-program", "--expect-version", "--targets", "--parallel", "--report", "--retries",
                 "--linger-ms", "--image", "-o", "--output"}


def positionals(args):
    """The words that are neither options nor their values."""
    found, k = [], 0
    while k < len(args):
        if args[k] in VALUE_OPTIONS:
            k += 2
            continue
        if not args[k].startswith("-"):
            found.append(args[k])
        k += 1
    return found


def wrap_cli(args):
    state = wrapper_state()
    words = positionals(args)
    command = words[0] if words else ""
    if command in JOBS and "--help" not in args and "-h" not in args:
        ips = [value for _, value in option_values(args, "--ip")]
        if ips:
            args = drop_option(drop_option(args, "--ip"), "--port")
            if len(ips) == 1 and ":" not in ips[0]:
                args += ["--ip", "127.0.0.1", "--port", str(port_of(ips[0], state))]
            else:
                for ip in ips:
                    args += ["--ip", "127.0.0.1:%d" % port_of(ip, state)]
        elif not any(option_values(args, o) for o in ("--com", "--serial", "--targets")):
            args = drop_option(args, "--port") + ["--port", str(state["ports"][0])]
        for _, path in option_values(args, "--password-file"):
            make_password_file(path)
        for _, path in option_values(args, "--targets"):
            if not os.path.exists(path):
                with open(path, "w") as f:
                    f.write("# the simulated fleet\n")
                    for port in state["ports"][:3]:
                        f.write("127.0.0.1:%d\n" % port)
        if command == "write" and len(words) > 1:
            make_file_to_send(state, words[1])
    elif command == "inspect" and len(words) > 1:
        make_file_to_send(state, words[1])
    elif command == "pack":
        for _, path in option_values(args, "--image"):
            if not os.path.exists(path):
                with open(path, "wb") as f:
                    f.write(bytes(range(256)) * 8)
    os.execv(state["cli"], [state["cli"]] + args)


def wrap_sim(args):
    """The simulator on a free port, stopped once it has printed its
    addresses; its exit status is the example's."""
    state = wrapper_state()
    args = drop_option(args, "--port") + ["--port", "0"]
    out = []
    for a in args:
        # An example's store under /tmp goes into the example's own folder.
        if a.startswith("/tmp/") and not a.startswith(os.path.dirname(os.environ["HOME"]) + "/"):
            a = os.path.join(os.environ["TMPDIR"], a[len("/tmp/"):])
        out.append(a)
    args = out
    for _, path in option_values(args, "--password-file"):
        make_password_file(path)
    for _, value in option_values(args, "--password-for"):
        make_password_file(value.split("=", 1)[1])
    help_only = any(a in ("-h", "--help", "--version") for a in args)
    process = subprocess.Popen([state["sim"]] + args, stdout=subprocess.PIPE, text=True)
    if help_only:
        sys.stdout.write(process.stdout.read())
        sys.exit(process.wait())
    count = next((int(v) for _, v in option_values(args, "--count")), 1)
    wanted = count * (2 if "--serial-pty" in args else 1)
    seen = 0
    for line in process.stdout:
        sys.stdout.write(line)
        sys.stdout.flush()
        if line.startswith(("udp ", "pty ")):
            seen += 1
            if seen == wanted:
                break
    sys.exit(stop(process))


# ---- running them ------------------------------------------------------------


def stop(process):
    """Ends the simulator as the user's Ctrl-C would; its exit status.

    Under ThreadSanitizer a signal that comes while the simulator starts is
    now and then held back by the sanitizer's runtime and never handled; a
    second one is. (That the first one ends it, the simulator's own suite
    checks in the other builds.)"""
    for _ in range(3):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        try:
            return process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
    process.kill()
    return process.wait()


class Fleet:
    """A simulated fleet: its recorders' UDP ports and pseudo-terminals."""

    def __init__(self, sim, folder):
        self.log = open(os.path.join(folder, "sim.log"), "w")
        self.process = subprocess.Popen(
            [sim, "--count", str(RECORDERS), "--port", "0", "--serial-pty", "--verbose"],
            stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.ports, self.ptys = [], []
        for line in self.process.stdout:
            if line.startswith("udp "):
                self.ports.append(int(line.rsplit(":", 1)[1]))
            elif line.startswith("pty "):
                self.ptys.append(line[4:].strip())
            if len(self.ptys) == RECORDERS:
                break

    def stop(self):
        stop(self.process)
        self.log.close()


def prepared(text):
    """The example as bash runs it: the doc's stand-ins for this machine's
    things replaced."""
    # Run from the source folder in the README: the wrapper on PATH is that program.
    text = re.sub(r"(?<![\w/])build/tools/(bootkiv-cli|bootkiv-sim)", r"\1", text)
    # The password the text leaves out comes from the environment.
    text = re.sub(r"\bBOOTKIV_PASSWORD=\.\.\.", 'BOOTKIV_PASSWORD="$BOOTKIV_DOC_PASSWORD"', text)
    # The serial adapter the documents name is the simulator's pseudo-terminal;
    # another device stays as written (an example may show one that is missing).
    text = re.sub(r"/dev/(?:pts/4|ttyUSB0)(?![\w/])", '"$BOOTKIV_DOC_PTY"', text)
    # Started in the background to be used by hand: here it runs until ready.
    text = re.sub(r"\s*&\s*(#.*)?$", "", text)
    return text


def skip_reason(example):
    for pattern, why in SKIPPED:
        if re.search(pattern, example.text):
            return why
    for tool in ("jq",):
        if re.search(r"\b%s\b" % tool, strip_comments(example.text)) and not shutil.which(tool):
            return "%s is not installed" % tool
    placeholders = [w for w in shlex_words(example.text) if re.fullmatch(r"[A-Z]+", w)]
    if placeholders:
        return "a placeholder (%s) stands where a value goes" % placeholders[0]
    return None


def shlex_words(text):
    try:
        return shlex.split(text, comments=True)
    except ValueError:
        return text.split()


# What a successful example must not print: the engine's error lines and a
# program's warnings (a console session exits 0 whatever its commands did).
COMPLAINT = re.compile(r"^\d\d:\d\d:\d\d : (Error|Wrong command)|\"text\":\"(Error|Wrong command)|\bwarning:")


def complaint_lines(text):
    return [line.strip() for line in text.split("\n") if COMPLAINT.search(line)][:5]


def expected_status(example):
    for pattern, status, why in EXPECTED:
        if re.search(pattern, example.text):
            return status, why
    return 0, None


def run_example(example, options, root, number):
    folder = os.path.join(root, "example-%03d" % number)
    home = os.path.join(folder, "home")
    for d in ("home", "home/.config", "run", "tmp", "work"):
        os.makedirs(os.path.join(folder, d), mode=0o700)
    fleet = Fleet(options.sim, folder)
    # Where an address of no recorder points: a port held, and never answered.
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    silent.bind(("127.0.0.1", 0))
    try:
        if len(fleet.ptys) != RECORDERS:
            return example, None, "the simulated fleet did not start", 0.0
        # The console's input file of an example: a serial session's commands.
        with open(os.path.join(folder, "work", "commands.txt"), "w") as f:
            f.write("CONNECT0001\nRESETDSP1\n")
        bin_dir = os.path.join(root, "bin")
        env = {
            "PATH": bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_RUNTIME_DIR": os.path.join(folder, "run"),
            "TMPDIR": os.path.join(folder, "tmp"),
            "LANG": "C.UTF-8",
            "BOOTKIV_PASSWORD": PASSWORD,
            "BOOTKIV_DOC_PASSWORD": PASSWORD,
            "BOOTKIV_DOC_PTY": fleet.ptys[0],
            "BOOTKIV_DOC_EXAMPLE": "set -o pipefail\n" + prepared(example.text),
            "BOOTKIV_DOC_STATE": json.dumps({"cli": options.cli, "sim": options.sim, "ports": fleet.ports,
                                             "silent": silent.getsockname()[1]}),
        }
        for k, pty in enumerate(fleet.ptys, 1):
            env["BOOTKIV_COM%d" % k] = pty
        # A sanitizer's report must never pass for an exit status of the program's own.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
            old = os.environ.get(name)
            env[name] = (old + ":" if old else "") + "exitcode=86"
        start = time.monotonic()
        try:
            # The example's text travels in the environment, not on bash's argument list.
            run = subprocess.run(["bash", "-c", 'eval "$BOOTKIV_DOC_EXAMPLE"'], cwd=os.path.join(folder, "work"),
                                 env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 timeout=EXAMPLE_LIMIT_S, start_new_session=True)
            result = run.returncode, run.stdout, run.stderr
        except subprocess.TimeoutExpired as e:
            result = None, e.stdout or "", "did not end within %d s" % EXAMPLE_LIMIT_S
        return example, result, None, time.monotonic() - start
    finally:
        silent.close()
        fleet.stop()


def write_wrappers(root):
    bin_dir = os.path.join(root, "bin")
    os.makedirs(bin_dir)
    me = os.path.abspath(__file__)
    for program, mode in (("bootkiv-cli", "wrap-cli"), ("bootkiv-sim", "wrap-sim")):
        path = os.path.join(bin_dir, program)
        with open(path, "w") as f:
            f.write('#!/bin/sh\nexec %s %s %s "$@"\n' % (shlex.quote(sys.executable), shlex.quote(me), mode))
        os.chmod(path, 0o755)


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("wrap-cli", "wrap-sim"):
        (wrap_cli if sys.argv[1] == "wrap-cli" else wrap_sim)(sys.argv[2:])
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--match", default="")
    parser.add_argument("--list", action="store_true")
    options = parser.parse_args()
    options.cli = os.path.abspath(options.cli)
    options.sim = os.path.abspath(options.sim)

    examples, empty = find_examples(options.source, options.cli, options.sim)
    examples = [e for e in examples if re.search(options.match, e.where + " " + e.text)]
    if options.list:
        for e in examples:
            print("%s\n    %s" % (e.where, e.text.replace("\n", "\n    ")))
        return 0
    failures, ran, skipped = [], 0, 0
    root = tempfile.mkdtemp(prefix="bootkiv-doc-examples-")
    try:
        write_wrappers(root)
        runnable = []
        for e in examples:
            why = skip_reason(e)
            if why:
                print("SKIP %s\n     %s" % (e, why))
                skipped += 1
            else:
                runnable.append(e)
        with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
            futures = [pool.submit(run_example, e, options, root, n) for n, e in enumerate(runnable)]
            for future in concurrent.futures.as_completed(futures):
                example, result, trouble, seconds = future.result()
                ran += 1
                want, why = expected_status(example)
                if trouble:
                    failures.append(example)
                    print("FAIL %s\n     %s" % (example, trouble))
                    continue
                code, out, err = result
                complaints = [] if want else complaint_lines(out + err)
                if code == want and not complaints:
                    print("ok   %s (%.1f s, exit %d%s)" % (example, seconds, code, "; " + why if why else ""))
                else:
                    failures.append(example)
                    said = "; it printed: " + " | ".join(complaints) if complaints else ""
                    print("FAIL %s\n     exit %s, expected %d%s (%.1f s)\n     stdout: %s\n     stderr: %s" % (
                        example, code, want, said, seconds, out[-1500:].replace("\n", "\n       "),
                        err[-1500:].replace("\n", "\n       ")))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("%d examples: %d ran, %d failed, %d skipped" % (len(examples), ran, len(failures), skipped))
    for label in empty:
        print("FAIL no example found in %s" % label)
    return 1 if failures or empty else 0


if __name__ == "__main__":
    sys.exit(main())
