#!/usr/bin/env python3
"""A TNC for tests: serves the bytes of a KISS log over TCP on 127.0.0.1, as a TNC serves what it
receives, to one client. Writes its port to --port-file, sends the log in pieces of --piece bytes,
then holds the connection open until the client closes it. Ends on its own after --limit seconds.
"""
import argparse
import os
import socket
import sys
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("log", help="the KISS bytes to send")
    parser.add_argument("--port-file", required=True, help="write the listening port here")
    parser.add_argument("--piece", type=int, default=100, help="bytes per send")
    parser.add_argument("--limit", type=float, default=120, help="seconds before giving up")
    args = parser.parse_args()
    with open(args.log, "rb") as log:
        data = log.read()
    end = time.monotonic() + args.limit
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(max(0.1, end - time.monotonic()))
        # Written whole under a temporary name, so that a reader never sees half a number.
        with open(args.port_file + ".tmp", "w") as port_file:
            port_file.write(str(listener.getsockname()[1]))
        os.replace(args.port_file + ".tmp", args.port_file)
        try:
            client, _ = listener.accept()
        except socket.timeout:
            print("loopback_tnc: no client came", file=sys.stderr)
            return 1
    with client:
        for start in range(0, len(data), args.piece):
            client.sendall(data[start:start + args.piece])
        client.settimeout(0.2)
        while time.monotonic() < end:
            try:
                if not client.recv(4096):
                    return 0
            except socket.timeout:
                continue
            except OSError:
                return 0
    print("loopback_tnc: the client stayed longer than --limit", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
