#!/usr/bin/env python3
"""The far end of a serial port for the Windows tests under wine: a pty pair
whose master sends back every byte that arrives on it.

Writes the slave's path as one line to the file given as the first argument,
once the pair is ready, then echoes until it is killed or has run for the
number of seconds given as the second argument (default 600), so a forgotten
echo does not outlive its build for long.
"""
import os
import pty
import select
import sys
import time
import tty


def main():
    name_file = sys.argv[1]
    lifetime = float(sys.argv[2]) if len(sys.argv) > 2 else 600.0
    master, slave = pty.openpty()
    # Raw until the port applies its own settings; our copy of the slave stays
    # open so that the port closing its copy never hangs up the master.
    tty.setraw(slave)
    path = os.ttyname(slave)
    with open(name_file + ".tmp", "w") as f:
        f.write(path + "\n")
    os.replace(name_file + ".tmp", name_file)

    end = time.monotonic() + lifetime
    while time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], 0.5)
        if not ready:
            continue
        try:
            data = os.read(master, 4096)
        except OSError:
            continue
        while data:
            sent = os.write(master, data)
            data = data[sent:]


if __name__ == "__main__":
    main()
