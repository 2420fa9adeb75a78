#!/usr/bin/env python3
"""Turns the AX.25 frames of a KISS log into items of the SatNOGS DB's telemetry API, for
tools/satnogs_db_server.py: each frame's hex, its satellite's NORAD id (from the source callsign:
BJ1SF is XW-2E 40909, BJ1SG is XW-2F 40910; frames of other stations are left out) and a time,
--step seconds apart from --start. Writes the JSON list to standard output.
"""
import argparse
import datetime
import json
import sys

FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD
NORAD_OF_CALLSIGN = {"BJ1SF": 40909, "BJ1SG": 40910}


def kiss_frames(data):
    for chunk in data.split(bytes([FEND])):
        frame = bytearray()
        escaped = False
        for byte in chunk:
            if escaped:
                frame.append({TFEND: FEND, TFESC: FESC}.get(byte, byte))
                escaped = False
            elif byte == FESC:
                escaped = True
            else:
                frame.append(byte)
        if len(frame) > 15 and frame[0] == 0:
            yield bytes(frame[1:])


def source_callsign(frame):
    return "".join(chr(b >> 1) for b in frame[7:13]).strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("log")
    parser.add_argument("--start", default="2021-01-05T00:00:00Z")
    parser.add_argument("--step", type=float, default=30)
    args = parser.parse_args()
    start = datetime.datetime.fromisoformat(args.start.replace("Z", "+00:00"))
    items = []
    with open(args.log, "rb") as log:
        for frame in kiss_frames(log.read()):
            norad = NORAD_OF_CALLSIGN.get(source_callsign(frame))
            if norad is None:
                continue
            moment = start + datetime.timedelta(seconds=args.step * len(items))
            items.append({"norad_cat_id": norad, "frame": frame.hex().upper(),
                          "timestamp": moment.strftime("%Y-%m-%dT%H:%M:%SZ"),
                          "observer": "DL1ABC-JO62qm", "app_source": "network",
                          "transmitter": "KqFv", "version": "1.0"})
    json.dump(items, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
