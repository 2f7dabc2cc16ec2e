#!/usr/bin/env python3
"""Parallel callers on one kept profile: N runs of the built tool started at the same moment on
one VORRINCODE_PROFILE, with VORRINCODE_WINDOW=auto, against a local provider on 127.0.0.1 that
signs the person in on the first run (its login page stays 3 s and sets a lasting cookie) and,
with the cookie, sends every later run straight to the callback. Prints one row per run in the
order the runs went (the order of their requests at the provider): its result, the run it waited
for last (from its diagnostics), when its provider request came and when it ended (seconds after
the start of all), whether the tool showed its window (Browser.setWindowBounds in its protocol
log) and how many browser windows were mapped on the screen from the end of the run before (a watch every 50 ms on a
display of its own with openbox). Then the total time.

    bench/kept_profile_callers.py [N] [port|pipe]    (default 10 runs, over the port)

BUILD_DIR as for tool_bench.sh (default build/suites); the tool is built first.
"""
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
build = os.environ.get("BUILD_DIR", os.path.join(here, "..", "build", "suites"))
runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10
transport = sys.argv[2] if len(sys.argv) > 2 else "port"
subprocess.run(["cmake", "--build", build, "--target", "vorrincode"], check=True,
               stdout=subprocess.DEVNULL)
tool = os.path.join(build, "src", "vorrincode")

requests = []  # (seconds after the start, run)
requests_lock = threading.Lock()
start = 0.0


class Provider(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, body, headers=()):
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        found = re.search(r"\d+", self.path)
        if found and (self.path.startswith("/login") or self.path.startswith("/callback")):
            with requests_lock:
                requests.append((time.monotonic() - start, int(found.group())))
        if self.path.startswith("/login"):
            n = found.group()
            if "session=s1" in self.headers.get("Cookie", ""):
                self.send_response(302)
                self.send_header("Location", "/callback?code=again" + n)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.answer("<script>setTimeout(() => { location.href = '/callback?code=first%s'; },"
                        " 3000);</script>" % n,
                        [("Set-Cookie", "session=s1; Max-Age=3600; Path=/")])
        elif self.path.startswith("/callback"):
            self.answer("<p>signed in</p>")
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


def free_display():
    for number in range(140, 200):
        if not os.path.exists("/tmp/.X11-unix/X%d" % number):
            return ":%d" % number
    raise SystemExit("no free display")


work = tempfile.mkdtemp(prefix="callers-bench-")
display = free_display()
xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-noreset"],
                        stderr=subprocess.DEVNULL)
env = dict(os.environ, DISPLAY=display)
while subprocess.run(["xdotool", "getdisplaygeometry"], env=env, capture_output=True).returncode:
    time.sleep(0.05)
wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(1)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Provider)
threading.Thread(target=server.serve_forever, daemon=True).start()
base = "http://127.0.0.1:%d" % server.server_address[1]

os.makedirs(os.path.join(work, "bin"))
os.makedirs(os.path.join(work, "tmp"))
os.makedirs(os.path.join(work, "home"))
wrapper = os.path.join(work, "bin", "chromium")
with open(wrapper, "w") as f:
    # As root Chromium needs --no-sandbox; the tool adds no switch of its own.
    f.write('#!/bin/sh\nexec /usr/bin/chromium --no-sandbox "$@"\n')
os.chmod(wrapper, 0o755)
run_env = dict(env, PATH=os.path.join(work, "bin") + ":" + os.environ["PATH"],
               TMPDIR=os.path.join(work, "tmp"), HOME=os.path.join(work, "home"),
               VORRINCODE_PROFILE=os.path.join(work, "tmp", "kept"),
               VORRINCODE_CALLBACK=base + "/callback", VORRINCODE_WINDOW="auto",
               VORRINCODE_TRANSPORT=transport)

# The mapped browser windows, every 50 ms: (time, window ids).
samples = []
stop = threading.Event()


def watch():
    while not stop.is_set():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "chromium"],
                               env=env, capture_output=True, text=True).stdout.split()
        samples.append((time.monotonic() - start, set(found)))
        time.sleep(0.05)


start = time.monotonic()
threading.Thread(target=watch, daemon=True).start()
procs = []
for n in range(runs):
    out = os.path.join(work, "out%d" % n)
    os.makedirs(out)
    procs.append(subprocess.Popen(
        [tool, base + "/login%d" % n, out],
        env=dict(run_env, VORRINCODE_PROTOCOL_LOG=os.path.join(work, "log%d" % n)),
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True))
ended = {}
errs = {}


def collect(n, proc):
    errs[n] = proc.communicate()[1]
    ended[n] = time.monotonic() - start


collectors = [threading.Thread(target=collect, args=(n, proc)) for n, proc in enumerate(procs)]
for collector in collectors:
    collector.start()
for collector in collectors:
    collector.join()
total = max(ended.values())
stop.set()

order = []
first_request = {}
for at, n in requests:
    first_request.setdefault(n, at)
    if not order or order[-1] != n:
        order.append(n)
pid_run = {str(proc.pid): n for n, proc in enumerate(procs)}
print("transport %s, %d runs started at once on one kept profile" % (transport, runs))
print("| place | run | result | waited last for | provider at | ended at | window set by the tool"
      " | browser windows mapped |")
print("|---|---|---|---|---|---|---|---|")
for place, n in enumerate(order):
    with open(os.path.join(work, "out%d" % n, "vorrincode.txt")) as f:
        result = f.read().replace(base, "")
    named = re.findall(r"\(process (\d+)\)", errs[n])
    waited = "run %d" % pid_run[named[-1]] if named and named[-1] in pid_run else "-"
    with open(os.path.join(work, "log%d" % n)) as f:
        shown = "Browser.setWindowBounds" in f.read()
    begin = first_request[n]
    # The runs go one after another: what was mapped after the run before ended is this one's.
    since = ended[order[place - 1]] if place else 0.0
    mapped = set()
    for at, ids in samples:
        if since <= at <= ended[n]:
            mapped |= ids
    print("| %d | %d | %s | %s | %.1f s | %.1f s | %s | %d |" % (
        place + 1, n, result, waited, begin, ended[n], "yes" if shown else "no", len(mapped)))
print("interleaved: %s; total %.1f s; in-use errors: %d" % (
    "yes" if len(order) != runs else "no", total,
    sum("in use by another browser" in e for e in errs.values())))

server.shutdown()
wm.terminate()
xvfb.terminate()
wm.wait()
xvfb.wait()
shutil.rmtree(work, ignore_errors=True)
