#!/usr/bin/env python3
"""Runs vorrincode for one sign-in and prints the code from its callback.

    python3 sign_in.py AUTHORIZE_URL REDIRECT_URI [SECONDS]

AUTHORIZE_URL is the provider's authorization address with the client's parameters; this script
adds redirect_uri and a fresh state. It waits at most SECONDS (120 unless given) for the person to
sign in, then ends the tool with SIGTERM, which lets it close the browser and remove its profile.
"""
import os
import pathlib
import secrets
import subprocess
import sys
import tempfile
import urllib.parse


def sign_in(authorize_url, redirect_uri, seconds=120):
    state = secrets.token_urlsafe(16)
    query = urllib.parse.urlencode({"redirect_uri": redirect_uri, "state": state})
    url = authorize_url + ("&" if "?" in authorize_url else "?") + query
    # The run ends at the callback, not at the sign-in page's first move.
    env = dict(os.environ, VORRINCODE_CALLBACK=redirect_uri)
    with tempfile.TemporaryDirectory() as out:
        # Its standard output says only where it wrote; its diagnostics go to our stderr.
        tool = subprocess.Popen(["vorrincode", url, out], env=env, stdout=subprocess.DEVNULL)
        try:
            tool.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            tool.terminate()  # SIGTERM; subprocess.run(timeout=...) would send SIGKILL
            tool.wait()
            raise RuntimeError(f"no sign-in within {seconds} s")
        result = pathlib.Path(out, "vorrincode.txt").read_text(encoding="utf-8")
    if result.startswith("Error: "):
        raise RuntimeError(result[len("Error: "):])
    params = urllib.parse.parse_qs(urllib.parse.urlsplit(result).query)
    if params.get("state") != [state]:
        raise RuntimeError("the callback's state is not the one sent")
    if "error" in params:
        raise RuntimeError("the provider refused: " + params["error"][0])
    if "code" not in params:
        raise RuntimeError("the callback carries no code")
    return params["code"][0]


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    try:
        print(sign_in(sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])))
    except (RuntimeError, OSError) as failure:
        sys.exit(f"sign-in failed: {failure}")
