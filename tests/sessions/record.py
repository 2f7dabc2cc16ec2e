#!/usr/bin/env python3
"""Records the browser sessions the tests replay: the built tool, run with its protocol log
against the real Chromium, once per scenario, over pages served here on 127.0.0.1.

usage: record.py TOOL OUT_DIR [SCENARIO...]

Needs a display (record.sh starts Xvfb) and a `chromium` first on PATH that records its pid in
$VORRIN_BROWSER_PID_FILE (record.sh puts one there). Each scenario's log goes to OUT_DIR as
<s>.jsonl with the browser's output before its endpoint in <s>.stdout.txt; recorded.json lists
what each run was and what the tool wrote. The pages are served on 127.0.0.1:38401 (or
$SESSIONS_PORT), and the port after it must be closed.
"""

import collections
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

LOCATION_QUERY = "document.location.toString()"
APP_CALLBACK = "com.example.app:/oauth2redirect"  # a private-use scheme: never loaded
SAML_RESPONSE = "P" * (64 * 1024)

HANG = threading.Event()  # set at the end: the request that never answers may finish


def page(script="", body="page"):
    return f"<!doctype html><html><head><title>t</title></head><body>{body}<script>{script}</script></body></html>"


def later(statement, ms=1000):
    return f"setTimeout(function () {{ {statement} }}, {ms});"


def posting(action, fields):
    """A page that posts its one form as soon as it has loaded, as a provider's answer page does."""
    inputs = "".join(f'<input name="{name}" value="{value}">' for name, value in fields)
    return page("document.forms[0].submit();",
                body=f'<form method="post" action="{action}">{inputs}</form>')


class Pages(http.server.BaseHTTPRequestHandler):
    closed_port = 0
    protocol_version = "HTTP/1.1"
    requested = set()  # the paths asked for so far

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            self.wfile.write(body)

    def html(self, text):
        self.answer(200, text.encode("utf-8"), [("Content-Type", "text/html; charset=utf-8")])

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.html(page(body="posted"))

    def do_GET(self):
        path = self.path.split("?")[0]
        Pages.requested.add(path)
        port = self.server.server_address[1]
        closed = f"http://127.0.0.1:{self.closed_port}"
        if path == "/a":
            self.html(page(later("location.href = '/done?code=abc123';")))
        elif path == "/b":
            self.html(page(later("location.hash = 'x';")))
        elif path == "/c":
            self.html(page(later("history.pushState({}, '', '/pushed');")))
        elif path == "/d":
            self.answer(302, headers=[("Location", "/d2?step=2")])
        elif path == "/d2":
            self.answer(302, headers=[("Location", "/d3?step=3")])
        elif path == "/d3":
            self.html(page(later("location.href = '/done?code=redirected';")))
        elif path == "/g":
            self.html(page(body='<img src="/hang">'))
        elif path == "/hang":
            HANG.wait()
            self.close_connection = True  # the browser is gone by now: no answer at all
        elif path == "/h":
            self.html(page(later(f"location.href = '{closed}/callback?code=xyz';")))
        elif path == "/download":
            self.answer(200, b"a file\n", [("Content-Type", "application/octet-stream"),
                                           ("Content-Disposition", 'attachment; filename="f.bin"')])
        elif path == "/nocontent":
            self.answer(204)
        elif path == "/k":
            self.html(page(later("location.href = 'myapp://callback?code=k';")))
        elif path == "/trivial":
            self.html(page())
        elif path == "/l3":
            # Once loaded, the page's thread is busy for seconds: a location query waits.
            self.html(page(later("var end = Date.now() + 6000; while (Date.now() < end) {}", 1200)))
        elif path == "/u":
            self.html(page("console.log('big:' + '\\u00e9\\u{1F600}x'.repeat(100000));" +
                           later("location.href = '/done?name=J\\u00fcrgen&emoji=\\u{1F600}"
                                 "#fr\\u00e4g';")))
        elif path == "/w":
            self.html(page("new Worker('/worker.js');" + later("location.href = '/done?code=w';", 1500),
                           body=f'<iframe src="http://localhost:{port}/trivial"></iframe>'))
        elif path == "/worker.js":
            self.answer(200, b"setInterval(function () {}, 1000);\n",
                        [("Content-Type", "text/javascript")])
        elif path == "/p1":
            self.answer(302, headers=[("Location", f"{APP_CALLBACK}?code=p1&state=s")])
        elif path == "/p2":
            self.html(page(later(f"location.href = '{APP_CALLBACK}?code=p2';")))
        elif path == "/q1":
            self.html(posting("/callback?tenant=t", [("code", "q1"), ("state", "s 1&amp;2")]))
        elif path == "/q2":
            self.html(posting("/acs", [("SAMLResponse", SAML_RESPONSE), ("RelayState", "r")]))
        elif path == "/r":
            # One big button; a click opens the sign-in in a popup at the top left.
            self.html(page(body="<button style='position:fixed;inset:0;width:100%;height:100%' "
                                "onclick=\"window.open('/r-signin', 's', 'left=0,top=0,width=400,"
                                "height=300')\">sign in</button>"))
        elif path == "/r-signin":
            self.html(page(later("location.href = '/callback?code=r';", 300)))
        elif path in ("/done", "/callback"):
            self.html(page(body="done"))
        else:
            self.answer(404, b"not found\n", [("Content-Type", "text/plain")])


# Fixed ports, so that a refresh records the same addresses and the tests' expectations hold.
PAGES_PORT = int(os.environ.get("SESSIONS_PORT", "38401"))
CLOSED_PORT = PAGES_PORT + 1  # nothing may listen there


def check_closed(port):
    with socket.socket() as s:
        if s.connect_ex(("127.0.0.1", port)) == 0:
            sys.exit(f"port {port} must be closed for the scenarios that connect to nothing "
                     "(set SESSIONS_PORT to move both)")


class LogWatcher:
    """Follows a protocol log as the tool writes it: the location queries and their replies."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.pending = b""
        self.queries = {}  # id -> time the query went out (watcher's clock)
        self.answered = 0

    def poll(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return
        self.offset += len(data)
        self.pending += data
        *lines, self.pending = self.pending.split(b"\n")
        for line in lines:
            record = json.loads(line)
            msg = json.loads(record["msg"])
            if record["dir"] == "out":
                if msg.get("params", {}).get("expression") == LOCATION_QUERY:
                    self.queries[msg["id"]] = time.monotonic()
            elif msg.get("id") in self.queries:
                del self.queries[msg["id"]]
                self.answered += 1

    def oldest_unanswered(self):
        return min(self.queries.values(), default=None)


def kill_after_replies(count):
    """SIGTERM between two polls: right after the count-th location reply."""
    def should_kill(watcher):
        return watcher.answered >= count and not watcher.queries
    return should_kill


def kill_in_flight(waited):
    """SIGTERM while a location query has gone unanswered for `waited` seconds."""
    def should_kill(watcher):
        sent = watcher.oldest_unanswered()
        return sent is not None and time.monotonic() - sent >= waited
    return should_kill


def click_until_requested(path):
    """The person's click into the first window (clear of a popup at the top left), again until
    the page it opens has been asked for."""
    def act():
        if path in Pages.requested:
            return True
        subprocess.run(["xdotool", "mousemove", "800", "700", "click", "1"], check=False)
        time.sleep(0.5)
        return False
    return act


# What to open, the time limit in seconds, when to signal the browser, the callback
# (VORRINCODE_CALLBACK) and what the person does in the window (called until it answers true).
Scenario = collections.namedtuple("Scenario", "url limit signal_when callback person",
                                  defaults=(None, None, None))


# The limits of the scenarios that never end by themselves leave room for a slow start on a busy
# machine.
def scenarios(base, closed):
    return {
        "a": Scenario(f"{base}/a", 30),
        "b": Scenario(f"{base}/b", 30),
        "c": Scenario(f"{base}/c", 30),
        "d": Scenario(f"{base}/d", 30),
        "e": Scenario(f"{closed}/", 30),
        "f1": Scenario("not a url", 30),
        "f2": Scenario("javascript:void(0)", 30),
        "f3": Scenario("file:///nonexistent", 30),
        "g": Scenario(f"{base}/g", 12),
        "h": Scenario(f"{base}/h", 30),
        "i1": Scenario(f"{base}/download", 30),
        "i2": Scenario(f"{base}/nocontent", 30),
        "k": Scenario(f"{base}/k", 12),
        "l1": Scenario(f"{base}/trivial", 30, kill_after_replies(2)),
        "l3": Scenario(f"{base}/l3", 30, kill_in_flight(0.3)),
        "m": Scenario("http://nonexistent.invalid/", 30),
        "n": Scenario("about:blank#frag", 12),
        "u": Scenario(f"{base}/u", 30),
        "w": Scenario(f"{base}/w", 30),
        "p1": Scenario(f"{base}/p1", 30, callback=APP_CALLBACK),
        "p2": Scenario(f"{base}/p2", 30, callback=APP_CALLBACK),
        "q1": Scenario(f"{base}/q1", 30, callback=f"{base}/callback"),
        "q2": Scenario(f"{base}/q2", 30, callback=f"{base}/acs"),
        "r": Scenario(f"{base}/r", 30, callback=f"{base}/callback",
                      person=click_until_requested("/r-signin")),
    }


def record(tool, work, name, scenario):
    url, limit, kill_when, callback, person = scenario
    log = os.path.join(work, name + ".jsonl")
    out_dir = os.path.join(work, "out-" + name)
    os.makedirs(out_dir)
    pid_file = os.environ["VORRIN_BROWSER_PID_FILE"]
    if os.path.exists(pid_file):
        os.remove(pid_file)
    env = dict(os.environ, VORRINCODE_PROTOCOL_LOG=log, VORRINCODE_TIME_LIMIT=str(limit))
    if callback is not None:
        env["VORRINCODE_CALLBACK"] = callback
    Pages.requested.clear()
    tool_run = subprocess.Popen([tool, url, out_dir], env=env, stdout=subprocess.DEVNULL)
    killed = None
    if person is not None:
        while tool_run.poll() is None and not person():
            pass
    if kill_when is not None:
        watcher = LogWatcher(log)
        while tool_run.poll() is None:
            watcher.poll()
            if kill_when(watcher):
                with open(pid_file) as f:
                    os.kill(int(f.read()), signal.SIGTERM)
                killed = "SIGTERM"
                break
            time.sleep(0.005)
    tool_run.wait()
    with open(os.path.join(out_dir, "vorrincode.txt"), encoding="utf-8") as f:
        result = f.read()
    entry = {"url": url, "time_limit": limit, "signal": killed, "result": result}
    if callback is not None:
        entry["callback"] = callback
    return entry


def main():
    tool, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    wanted = sys.argv[3:]
    closed = CLOSED_PORT
    check_closed(closed)
    Pages.closed_port = closed
    server = http.server.ThreadingHTTPServer(("127.0.0.1", PAGES_PORT), Pages)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    table = scenarios(base, f"http://127.0.0.1:{closed}")
    unknown = [w for w in wanted if w not in table]
    if unknown:
        sys.exit(f"unknown scenario: {' '.join(unknown)} (known: {' '.join(table)})")

    summary_path = os.path.join(out, "recorded.json")
    summary = {}
    if os.path.exists(summary_path):
        with open(summary_path, encoding="utf-8") as f:
            summary = json.load(f)
    version = subprocess.run(["chromium", "--version"], capture_output=True, text=True).stdout
    work = tempfile.mkdtemp(prefix="vorrin-sessions-")
    try:
        for name in wanted or table:
            entry = record(tool, work, name, table[name])
            entry["browser"] = version.strip()
            for suffix in (".jsonl", ".stdout.txt"):
                target = os.path.join(out, name + suffix)
                shutil.move(os.path.join(work, name + suffix), target)
                os.chmod(target, 0o644)  # test data, unlike a user's log
            summary[name] = entry
            print(f"{name}: {entry['result']}" + (f" ({entry['signal']})" if entry["signal"] else ""),
                  flush=True)
    finally:
        HANG.set()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    with open(summary_path, "w", encoding="utf-8") as f:
        json.dump(dict(sorted(summary.items())), f, indent=1, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
