#!/usr/bin/env python3
"""A serial TNC for tests: a pseudo-terminal pair whose far end (written to --device-file) reads
as a TNC's serial line. Once the file named by --start-file exists (the reader has opened the
device), sends the bytes of a KISS log in pieces of --piece bytes, then holds the line open until
--limit seconds have passed since the start, so that the reader never sees the device vanish
before it has read everything. Under Wine the device is mapped to a COM port
(HKLM\\Software\\Wine\\Ports).
"""
import argparse
import os
import pty
import sys
import time
import tty


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("log", help="the KISS bytes to send")
    parser.add_argument("--device-file", required=True, help="write the device's path here")
    parser.add_argument("--start-file", required=True, help="send once this file exists")
    parser.add_argument("--piece", type=int, default=100, help="bytes per write")
    parser.add_argument("--limit", type=float, default=120, help="seconds before ending")
    args = parser.parse_args()
    with open(args.log, "rb") as log:
        data = log.read()
    end = time.monotonic() + args.limit
    master, slave = pty.openpty()
    # Raw on both ends: a terminal's line editing would change the bytes.
    tty.setraw(master)
    tty.setraw(slave)
    with open(args.device_file + ".tmp", "w") as device_file:
        device_file.write(os.ttyname(slave))
    os.replace(args.device_file + ".tmp", args.device_file)
    while not os.path.exists(args.start_file):
        if time.monotonic() > end:
            print("pty_tnc: nobody opened the device", file=sys.stderr)
            return 1
        time.sleep(0.1)
    for start in range(0, len(data), args.piece):
        os.write(master, data[start:start + args.piece])
        # A serial line is slow: let the reader see the frames cut into pieces.
        time.sleep(0.002)
    while time.monotonic() < end:
        time.sleep(0.2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
