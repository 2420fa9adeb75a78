#!/usr/bin/env python3
"""A long unattended station run: orvanel-cli receives from direwolf's KISS pseudo-terminal
through a link that this script removes and restores (as a USB TNC unplugged and plugged in
again), forwards to a local HTTP server that the script stops and starts again, and at the end
checks that every frame sent while the link was up is in the recording, lists the outages as the
station log names them, and prints the program's memory over the run.

  tools/station_run.py --cli build/src/orvanel-cli --minutes 30 --dir /tmp/station-run

Needs direwolf and gen_packets. Everything runs on loopback and in --dir; all it starts it stops.
"""
import argparse
import http.server
import os
import pty
import re
import select
import signal
import subprocess
import sys
import threading
import time
import tty

SAMPLE_RATE = 48000


def log(text):
    print(time.strftime("%H:%M:%S", time.gmtime()) + " " + text, flush=True)


class Relay:
    """Copies direwolf's pseudo-terminal to one of our own, reached through a fixed link."""

    def __init__(self, source, link):
        self.source = os.open(source, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.source)
        self.link = link
        self.master = None
        self.lock = threading.Lock()
        self.stop = False
        self.appear()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def appear(self):
        master, slave = pty.openpty()
        tty.setraw(slave)
        name = os.ttyname(slave)
        os.close(slave)
        with self.lock:
            self.master = master
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(name, self.link)

    def vanish(self):
        if os.path.lexists(self.link):
            os.unlink(self.link)
        with self.lock:
            if self.master is not None:
                os.close(self.master)
            self.master = None

    def run(self):
        while not self.stop:
            ready, _, _ = select.select([self.source], [], [], 0.2)
            if not ready:
                continue
            data = os.read(self.source, 4096)
            with self.lock:
                if self.master is not None:
                    try:
                        os.write(self.master, data)
                    except OSError:
                        pass


class Accepting(http.server.BaseHTTPRequestHandler):
    posts = 0

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        Accepting.posts += 1
        self.send_response(200)
        self.end_headers()

    def log_message(self, *args):
        pass


class Server:
    def __init__(self, port):
        self.port = port
        self.httpd = None
        self.start()

    def start(self):
        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Accepting)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def monitor_text(info):
    return "".join(chr(b) if 0x20 <= b < 0x7F and b not in (0x3C, 0x3E) else "<0x%02x>" % b
                   for b in info)


def make_pass(folder, number, frames):
    """A pass of `frames` frames of BJ1SF and BJ1SG in turn as 9600 baud audio."""
    lines = []
    for i in range(frames):
        info = [0x40] * 71
        info[2] = 0x21 + (i % 90)
        info[3] = 0x21 + (number % 90)
        info[4] = 0x21 + (number // 90 % 90)
        lines.append(("BJ1SG" if i % 2 else "BJ1SF") + ">CQ:" + monitor_text(info))
    text = os.path.join(folder, "pass.txt")
    with open(text, "w") as out:
        out.write("\n".join(lines) + "\n")
    wav = os.path.join(folder, "pass-%d.wav" % number)
    subprocess.run(["gen_packets", "-B", "9600", "-r", str(SAMPLE_RATE), "-o", wav, text],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(wav, "rb") as f:
        data = f.read()
    os.unlink(wav)
    return data


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def connected_count(err_path):
    with open(err_path, errors="replace") as err:
        return err.read().count("Connected to")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--frames-per-pass", type=int, default=12)
    args = parser.parse_args()
    folder = os.path.abspath(args.dir)
    os.makedirs(folder, exist_ok=True)
    data_home = os.path.join(folder, "data")
    os.makedirs(data_home, exist_ok=True)
    env = dict(os.environ, XDG_DATA_HOME=data_home)

    with socket_port() as port:
        pass
    conf = os.path.join(folder, "conf.ini")
    with open(conf, "w") as out:
        out.write("FORWARD_URL=http://127.0.0.1:%d/api/telemetry/\nCALLSIGN=N0CALL\n"
                  "LATITUDE=52.0\nLONGITUDE=4.0\n" % port)
    server = Server(port)

    dw_conf = os.path.join(folder, "direwolf.conf")
    with open(dw_conf, "w") as out:
        out.write("ADEVICE stdin null\nARATE 48000\nACHANNELS 1\nCHANNEL 0\nMODEM 9600\n"
                  "KISSPORT 0\nAGWPORT 0\n")
    dw_out = open(os.path.join(folder, "direwolf.out"), "w")
    direwolf = subprocess.Popen(["direwolf", "-c", dw_conf, "-t", "0", "-q", "d", "-p"],
                                stdin=subprocess.PIPE, stdout=dw_out, stderr=subprocess.STDOUT)
    device = None
    for _ in range(300):
        with open(os.path.join(folder, "direwolf.out"), errors="replace") as f:
            found = re.search(r"Virtual KISS TNC is available on (\S+)", f.read())
        if found:
            device = found.group(1)
            break
        time.sleep(0.1)
    if device is None:
        sys.exit("direwolf made no pseudo-terminal")
    link = os.path.join(folder, "tnc")
    relay = Relay(device, link)

    recording = os.path.join(folder, "station.kss")
    err_path = os.path.join(folder, "cli.err")
    cli = subprocess.Popen([args.cli, "--kiss-serial", link, "--record", recording, "--csv",
                            os.path.join(folder, "live.csv"), "--force", "--forward", "--conf",
                            conf], env=env, stdout=subprocess.DEVNULL,
                           stderr=open(err_path, "w"))
    log("orvanel-cli %d, direwolf %s, server port %d" % (cli.pid, device, port))

    total = args.minutes * 60
    start = time.monotonic()
    # Five outages of the link and three of the server, spread over the run.
    link_outages = [(total * (i + 0.5) / 5, [15, 40, 70, 25, 100][i]) for i in range(5)]
    server_outages = [(total * (i + 0.3) / 3, [30, 90, 45][i]) for i in range(3)]
    events = sorted([(t, "link", d) for t, d in link_outages] +
                    [(t, "server", d) for t, d in server_outages])
    sent = 0
    passes = 0
    memory = []
    link_up = True
    server_up = True
    pending = []  # (time, what) of restorations
    next_pass = 5.0
    next_memory = 0.0
    silence = b"\0" * (SAMPLE_RATE // 2 * 2)
    while time.monotonic() - start < total:
        now = time.monotonic() - start
        while events and events[0][0] <= now:
            _, what, length = events.pop(0)
            if what == "link":
                relay.vanish()
                link_up = False
                log("link removed for %d s" % length)
            else:
                server.stop()
                server_up = False
                log("server stopped for %d s" % length)
            pending.append((now + length, what))
        for item in sorted(pending):
            if item[0] <= now:
                pending.remove(item)
                if item[1] == "link":
                    before = connected_count(err_path)
                    relay.appear()
                    # The program opens the device again after its current wait.
                    while connected_count(err_path) == before and cli.poll() is None:
                        time.sleep(0.2)
                    link_up = True
                    log("link restored")
                else:
                    server.start()
                    server_up = True
                    log("server started again")
        if now >= next_memory:
            memory.append((int(now), rss_kb(cli.pid)))
            next_memory = now + 60
        if link_up and now >= next_pass and not any(w == "link" for _, w in pending):
            audio = make_pass(folder, passes, args.frames_per_pass)
            # The WAV header is skipped by direwolf's stdin reader as a WAV would be.
            direwolf.stdin.write(audio + silence)
            direwolf.stdin.flush()
            sent += args.frames_per_pass
            passes += 1
            next_pass = now + 20
        time.sleep(0.2)
    # Let the last pass arrive, then stop as a service manager would.
    time.sleep(5)
    memory.append((int(time.monotonic() - start), rss_kb(cli.pid)))
    cli.send_signal(signal.SIGTERM)
    status = cli.wait(30)
    relay.stop = True
    direwolf.kill()
    direwolf.wait()
    server.stop()

    log("passes %d, frames sent %d" % (passes, sent))
    log("memory (s, VmRSS kB): " + ", ".join("%d:%d" % m for m in memory))
    check = subprocess.run([args.cli, "--csv", os.path.join(folder, "recorded.csv")] +
                           sorted(os.path.join(folder, f) for f in os.listdir(folder)
                                  if f.startswith("station") and f.endswith(".kss")),
                           capture_output=True, text=True)
    recorded = -1
    if os.path.exists(os.path.join(folder, "recorded.csv")):
        with open(os.path.join(folder, "recorded.csv")) as f:
            recorded = sum(1 for _ in f) - 1
    log("exit status %d; passes %d, frames sent %d, records in the recordings %d (%s)" %
        (status, passes, sent, recorded, "all there" if recorded == sent else "MISSING"))
    log("posts accepted by the server: %d" % Accepting.posts)
    station_log = os.path.join(data_home, "orvanel", "station.log")
    if os.path.exists(station_log):
        with open(station_log) as f:
            for line in f:
                if "lost" in line or "back after" in line or "forwarding" in line.lower():
                    print("  " + line.rstrip())
    if check.returncode != 0:
        print(check.stderr)
    return 0 if recorded == sent and status == 0 else 1


class socket_port:
    """A free loopback port."""

    def __enter__(self):
        import socket
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        return self.sock.getsockname()[1]

    def __exit__(self, *exc):
        self.sock.close()


if __name__ == "__main__":
    sys.exit(main())
