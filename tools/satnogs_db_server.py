#!/usr/bin/env python3
"""A SatNOGS DB for tests, on 127.0.0.1 only: serves GET /api/telemetry/ as the DB's public API
documents it. The API key is required ("Authorization: Token KEY", 401 without), items come
newest first, 25 a page, start and end inclusive, paged either as a bare list with a Link header
(--form link) or as an object with next/previous/results (--form object). It throttles with 429
and Retry-After (--throttle-every), answers 502 for a window longer than --max-window-days, and
can spoil chosen answers (--truncate, --bad-json). Every request is logged as a JSON line (time,
path, status, whether a key came; never the key). Ends on its own after --limit seconds.

The frames come from --items: a JSON list of items as the API gives them; an item with "_as"
is served for that NORAD number whatever its own norad_cat_id says (the key is not served).
"""
import argparse
import base64
import bisect
import datetime
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def parse_time(text):
    text = text.strip().replace("Z", "+00:00")
    moment = datetime.datetime.fromisoformat(text)
    if moment.tzinfo is None:
        moment = moment.replace(tzinfo=datetime.timezone.utc)
    return moment.timestamp()


class Db:
    def __init__(self, args):
        self.args = args
        with open(args.items, encoding="utf-8") as f:
            items = json.load(f)
        self.by_norad = {}
        for item in items:
            norad = item.pop("_as", item.get("norad_cat_id"))
            seconds = parse_time(item["_time"] if "_time" in item else item["timestamp"])
            item.pop("_time", None)
            self.by_norad.setdefault(int(norad), []).append((seconds, item))
        for norad in self.by_norad:
            self.by_norad[norad].sort(key=lambda pair: pair[0])
        self.lock = threading.Lock()
        self.requests = 0
        self.log = open(args.log, "a", encoding="utf-8") if args.log else None

    def note(self, path, status, authorised):
        if self.log:
            self.log.write(json.dumps({"t": time.time(), "path": path, "status": status,
                                       "key": authorised}) + "\n")
            self.log.flush()

    def select(self, norad, start, end):
        """Items of `norad` from start to end, both included, newest first."""
        pairs = self.by_norad.get(norad, [])
        times = [pair[0] for pair in pairs]
        low = bisect.bisect_left(times, start)
        high = bisect.bisect_right(times, end)
        return [pair[1] for pair in reversed(pairs[low:high])]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *unused):
        pass

    def send(self, status, body, headers=(), declared=None):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(declared if declared is not None else len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        db = self.server.db
        args = db.args
        with db.lock:
            db.requests += 1
            number = db.requests
        if args.delay > 0:
            time.sleep(args.delay)
        url = urllib.parse.urlsplit(self.path)
        authorised = self.headers.get("Authorization", "") == "Token " + args.token
        if url.path != "/api/telemetry/":
            db.note(self.path, 404, authorised)
            return self.send(404, '{"detail": "Not found."}')
        if not authorised:
            db.note(self.path, 401, False)
            return self.send(401, '{"detail": "Authentication credentials were not provided."}')
        if args.throttle_every and number % args.throttle_every == 0:
            db.note(self.path, 429, True)
            return self.send(429, '{"detail": "Request was throttled."}',
                             [("Retry-After", str(args.retry_after))])
        query = urllib.parse.parse_qs(url.query)
        try:
            norad = int(query["satellite"][0])
            start = parse_time(query["start"][0])
            end = parse_time(query["end"][0])
        except (KeyError, ValueError):
            db.note(self.path, 400, True)
            return self.send(400, '{"detail": "Bad query."}')
        if args.max_window_days and end - start > args.max_window_days * 86400:
            db.note(self.path, 502, True)
            return self.send(502, "<html>Bad Gateway</html>")
        items = db.select(norad, start, end)
        if args.form == "link":
            page = int(query.get("page", ["1"])[0])
        else:
            cursor = query.get("cursor", [""])[0]
            page = int(base64.urlsafe_b64decode(cursor.encode()).decode()[2:]) if cursor else 1
        size = args.page_size
        chunk = items[(page - 1) * size:page * size]
        more = page * size < len(items)
        host = "127.0.0.1:%d" % self.server.server_address[1]

        def address(next_page):
            rest = {key: values[0] for key, values in query.items() if key not in ("page", "cursor")}
            if args.form == "link":
                rest["page"] = str(next_page)
            else:
                rest["cursor"] = base64.urlsafe_b64encode(("p=%d" % next_page).encode()).decode()
            return "http://%s/api/telemetry/?%s" % (host, urllib.parse.urlencode(rest))

        headers = []
        if args.form == "link":
            body = json.dumps(chunk)
            links = []
            if more:
                links.append('<%s>; rel="next"' % address(page + 1))
            if page > 1:
                links.append('<%s>; rel="prev"' % address(page - 1))
            if links:
                headers.append(("Link", ", ".join(links)))
        else:
            body = json.dumps({"next": address(page + 1) if more else None,
                               "previous": address(page - 1) if page > 1 else None,
                               "results": chunk})
        if number in args.bad_json:
            db.note(self.path, 200, True)
            return self.send(200, body[:len(body) // 2] + "}{", headers)
        if number in args.truncate:
            db.note(self.path, 200, True)
            data = body.encode("utf-8")
            # Declares the whole body, sends half of it and closes.
            return self.send(200, data[:len(data) // 2], headers, declared=len(data))
        db.note(self.path, 200, True)
        return self.send(200, body, headers)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--items", required=True, help="JSON list of the items served")
    parser.add_argument("--token", required=True, help="the API key the requests must carry")
    parser.add_argument("--port-file", required=True, help="write the listening port here")
    parser.add_argument("--form", choices=["link", "object"], default="link")
    parser.add_argument("--page-size", type=int, default=25)
    parser.add_argument("--max-window-days", type=float, default=0)
    parser.add_argument("--throttle-every", type=int, default=0)
    parser.add_argument("--retry-after", type=int, default=1)
    parser.add_argument("--truncate", type=int, action="append", default=[],
                        help="cut off the body of the Nth request")
    parser.add_argument("--bad-json", type=int, action="append", default=[],
                        help="spoil the JSON of the Nth request")
    parser.add_argument("--delay", type=float, default=0, help="seconds before each answer")
    parser.add_argument("--log", help="append a JSON line per request here")
    parser.add_argument("--limit", type=float, default=300, help="seconds before ending")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.db = Db(args)
    # Written whole under a temporary name, so that a reader never sees half a number.
    with open(args.port_file + ".tmp", "w") as port_file:
        port_file.write(str(server.server_address[1]))
    os.replace(args.port_file + ".tmp", args.port_file)
    timer = threading.Timer(args.limit, server.shutdown)
    timer.daemon = True
    timer.start()
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
