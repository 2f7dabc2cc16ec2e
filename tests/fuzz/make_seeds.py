#!/usr/bin/env python3
"""Writes seed corpora for the fuzz targets from the recorded sessions.

usage: make_seeds.py SESSIONS_DIR OUT_DIR   (SESSIONS_DIR: tests/sessions)

OUT_DIR gets one folder per target. The recorded messages seed the router and the JSON reader,
their strings the quoting, each session's tab items after Page.navigate (in the navigation
listener target's byte encoding) that target; a few hand-picked inputs cover what the recordings
lack (DOM node events, lone surrogates, paths of every volume kind).
"""

import collections
import hashlib
import json
import os
import sys

MAX_SEED = 4096  # the targets run with inputs of a few KB at most
PER_METHOD = 4   # messages kept per method: enough variety without thousands of files

PATHS = [
    "", ".", "..", "a/b/../c", "a\\.\\b\\\\c\\", "C:", "C:\\", "C:foo\\..\\..", "c:\\a\\..\\..\\b",
    "\\\\host\\share", "\\\\host\\share\\..\\x", "\\\\host", "\\\\host\\", "\\\\", "//host/share/x/",
    "\\\\.\\C:\\x\\..", "\\\\?\\C:\\a\\..\\b", "\\??\\C:\\x", "\\\\.\\UNC\\host\\share\\a",
    "a\\..\\c:", "\\a\\..\\??\\c:\\x", "/usr//lib/./x/../", "../../a", "dir\nname", "C:\n..\\x",
    "\\\n??\\x",
]

QUOTE_TEXTS = [
    "", "plain", "quote \" and \\ backslash", "\a\b\f\n\r\t\v\x00\x1f\x7f", "caf\u00e9 \u00a0\u00ad",
    "\u2028\u200b\ufeff\U0001f600\U000e0001", "\U0010ffff",
]
QUOTE_BYTES = [b"\xff\xfe", b"\xc0\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xe2\x82"]

JSON_TEXTS = [
    '"\\ud83d\\ude00"', '"\\ud83d"', '"\\ude00\\ud83d"', '"\\\\ud83d"', '"\\\\\\ud83d x"',
    '{"a":"\\uDBFF\\uDFFF\\uD800"}', '["\\u0000", 1e308, -0.0, 18446744073709551615, 1.5]',
]

# The node events the recordings lack, as one connection's lines on the tab's session.
DOM_LINES = [
    '{"id":7,"sessionId":"S","result":{"root":{"nodeId":1,"nodeType":9,"nodeName":"#document",'
    '"children":[{"nodeId":2,"nodeName":"HTML","attributes":["lang","en"],"children":['
    '{"nodeId":3,"nodeName":"BODY","childNodeCount":1,"shadowRoots":[{"nodeId":4}],'
    '"pseudoElements":[{"nodeId":5}]},{"nodeId":6,"nodeName":"IFRAME","contentDocument":'
    '{"nodeId":7,"nodeName":"#document"}},{"nodeId":8,"templateContent":{"nodeId":9}}]}]}}}',
    '{"method":"DOM.setChildNodes","sessionId":"S","params":{"parentId":3,"nodes":[{"nodeId":10},'
    '{"nodeId":11,"children":[{"nodeId":12}]}]}}',
    '{"method":"DOM.childNodeInserted","sessionId":"S","params":{"parentNodeId":3,'
    '"previousNodeId":10,"node":{"nodeId":13,"nodeName":"P"}}}',
    '{"method":"DOM.childNodeRemoved","sessionId":"S","params":{"parentNodeId":3,"nodeId":11}}',
    '{"method":"DOM.attributeModified","sessionId":"S","params":{"nodeId":2,"name":"lang",'
    '"value":"de"}}',
    '{"method":"DOM.attributeRemoved","sessionId":"S","params":{"nodeId":2,"name":"lang"}}',
    '{"method":"DOM.characterDataModified","sessionId":"S","params":{"nodeId":13,'
    '"characterData":"x"}}',
    '{"method":"DOM.childNodeCountUpdated","sessionId":"S","params":{"nodeId":3,'
    '"childNodeCount":4}}',
    '{"method":"DOM.shadowRootPushed","sessionId":"S","params":{"hostId":13,"root":{"nodeId":14}}}',
    '{"method":"DOM.shadowRootPopped","sessionId":"S","params":{"hostId":3,"rootId":4}}',
    '{"method":"DOM.pseudoElementAdded","sessionId":"S","params":{"parentId":13,'
    '"pseudoElement":{"nodeId":15,"pseudoType":"before"}}}',
    '{"method":"DOM.pseudoElementRemoved","sessionId":"S","params":{"parentId":3,'
    '"pseudoElementId":5}}',
    '{"method":"DOM.distributedNodesUpdated","sessionId":"S","params":{"insertionPointId":3,'
    '"distributedNodes":[{"nodeType":1,"nodeName":"P","backendNodeId":9}]}}',
    '{"method":"DOM.inlineStyleInvalidated","sessionId":"S","params":{"nodeIds":[2,3,99]}}',
    '{"method":"DOM.childNodeInserted","sessionId":"S","params":{"parentNodeId":13,'
    '"previousNodeId":0,"node":{"nodeId":3}}}',
]


# The session target's tab: its session and target ids, which the recordings' are rewritten to.
SESSION_ID = "S"
TARGET_ID = "T"

# Members of DOM.getDocument replies, for the line after each DOM.documentUpdated.
GET_DOCUMENT_REPLIES = [
    '"result":{"root":{"nodeId":1,"nodeType":9,"nodeName":"#document","children":[{"nodeId":2,'
    '"nodeName":"HTML","children":[{"nodeId":3,"nodeName":"BODY","childNodeCount":0}]}]}}',
    '"result":"root"', '"result":7', '"result":null', '"result":{"root":3}', '"result":{}',
    '"error":{"code":-32000,"message":"Document needs to be requested first"}',
]

# A document of one frame, then node events: the tracking's whole path.
SESSION_LINES = [
    '{"method":"Page.frameNavigated","sessionId":"S","params":{"frame":{"id":"T","loaderId":"L",'
    '"url":"about:blank","securityOrigin":"null","mimeType":"text/html"},"type":"Navigation"}}',
    '{"method":"DOM.documentUpdated","sessionId":"S","params":{}}',
    '"result":{"root":{"nodeId":1,"nodeType":9,"nodeName":"#document","children":[{"nodeId":2,'
    '"nodeName":"HTML","attributes":["lang","en"],"children":[{"nodeId":3,"nodeName":"BODY",'
    '"childNodeCount":1,"shadowRoots":[{"nodeId":4}],"pseudoElements":[{"nodeId":5}]},'
    '{"nodeId":6,"nodeName":"IFRAME","contentDocument":{"nodeId":7,"nodeName":"#document"}},'
    '{"nodeId":8,"templateContent":{"nodeId":9}}]}]}}',
]

# The same path in short lines, for runs with short inputs.
SHORT_SESSION_LINES = [
    '{"method":"Page.frameNavigated","sessionId":"S","params":{"frame":{"id":"T"}}}',
    '{"method":"DOM.documentUpdated","sessionId":"S","params":{}}',
    '"result":{"root":{"nodeId":1,"children":[{"nodeId":2,"children":[{"nodeId":3}]}]}}',
    '{"method":"DOM.childNodeInserted","sessionId":"S","params":{"parentNodeId":2,'
    '"previousNodeId":3,"node":{"nodeId":4}}}',
    '{"method":"DOM.setChildNodes","sessionId":"S","params":{"parentId":4,"nodes":[{"nodeId":5}]}}',
    '{"method":"DOM.childNodeRemoved","sessionId":"S","params":{"parentNodeId":2,"nodeId":3}}',
]


# The callback's events, as the tab ("S") and an attached popup ("P") send them: a redirect to a
# private-use scheme, navigations asked for and started, a form post with and without its body,
# the popup's address, more windows held at their start, and the first tab going away.
CALLBACK_LINES = [
    '{"method":"Page.frameNavigated","sessionId":"S","params":{"frame":{"id":"T2","url":"x:"}}}',
    '{"method":"Network.requestWillBeSent","sessionId":"S","params":{"requestId":"R","frameId":'
    '"T2","type":"Document","request":{"url":"com.example.app:/cb?code=1","method":"GET",'
    '"headers":{}},"redirectResponse":{"status":302}}}',
    '{"method":"Page.frameRequestedNavigation","sessionId":"S","params":{"frameId":"T","reason":'
    '"formSubmissionPost","url":"com.example.app:/cb","disposition":"currentTab"}}',
    '{"method":"Page.frameStartedNavigating","sessionId":"S","params":{"frameId":"T","url":'
    '"com.example.app:/cb","loaderId":"L","navigationType":"differentDocument"}}',
    '{"method":"Network.requestWillBeSent","sessionId":"P","params":{"requestId":"R2","frameId":'
    '"P","type":"Document","request":{"url":"com.example.app:/cb?t=1","method":"POST","headers":'
    '{"Content-Type":"application/x-www-form-urlencoded"},"postData":"code=2","hasPostData":true}}}',
    '{"method":"Network.requestWillBeSent","sessionId":"P","params":{"requestId":"R3","frameId":'
    '"P","type":"Document","request":{"url":"com.example.app:/cb","method":"POST","headers":'
    '{"content-type":"multipart/form-data"},"hasPostData":true}}}',
    '{"id":9,"sessionId":"P","result":{"postData":"SAMLResponse=PD94"}}',
    '{"method":"Page.navigatedWithinDocument","sessionId":"P","params":{"frameId":"P","url":'
    '"com.example.app:/cb#x"}}',
    '{"method":"Target.targetInfoChanged","params":{"targetInfo":{"targetId":"P","type":"page",'
    '"url":"com.example.app:/cb?c=3"}}}',
    '{"method":"Target.detachedFromTarget","params":{"sessionId":"P","targetId":"P"}}',
    # More windows the browser holds at their start: a popup that goes while being set up (its
    # commands answered "session not found" without a session id), a service worker, and one
    # whose target is destroyed.
    '{"method":"Target.attachedToTarget","params":{"sessionId":"P2","targetInfo":{"targetId":'
    '"P2","type":"page","url":""},"waitingForDebugger":true}}',
    '{"id":12,"error":{"code":-32001,"message":"Session with given id not found."}}',
    '{"method":"Target.attachedToTarget","params":{"sessionId":"W","targetInfo":{"targetId":"W",'
    '"type":"service_worker","url":"http://a/sw.js"},"waitingForDebugger":true}}',
    '{"method":"Target.attachedToTarget","params":{"sessionId":"P3","targetInfo":{"targetId":'
    '"P3","type":"page","url":""},"waitingForDebugger":true}}',
    '{"method":"Target.targetDestroyed","params":{"targetId":"P3"}}',
    '{"method":"Target.targetDestroyed","params":{"targetId":"T"}}',
    '{"method":"Target.detachedFromTarget","params":{"sessionId":"S","targetId":"T"}}',
]


def read_session(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def write(folder, data):
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogatepass")
    data = data[:MAX_SEED]
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def strings_of(value, out):
    if isinstance(value, str):
        out.add(value)
    elif isinstance(value, dict):
        for k, v in value.items():
            out.add(k)
            strings_of(v, out)
    elif isinstance(value, list):
        for v in value:
            strings_of(v, out)


class IdMap:
    """The listener target reads ids from a four-entry alphabet: "" and three others."""

    def __init__(self):
        self.ids = {}

    def __call__(self, value):
        if not value:
            return 0
        if value not in self.ids:
            self.ids[value] = min(len(self.ids) + 1, 3)
        return self.ids[value]


def listener_bytes(records):
    """The tab's items after Page.navigate, encoded as navigation_listener_fuzz decodes them."""
    session = None
    target = ""
    attach_ids = set()
    navigating = False
    ids = IdMap()
    out = bytearray()
    for record in records:
        msg = json.loads(record["msg"])
        if record["dir"] == "out":
            if msg.get("method") == "Target.attachToTarget":
                attach_ids.add(msg.get("id"))
                target = msg.get("params", {}).get("targetId", "")
            if msg.get("method") == "Page.navigate" and not navigating:
                navigating = True
                out.append(ids(target))
            continue
        if session is None and msg.get("id") in attach_ids:
            session = (msg.get("result") or {}).get("sessionId")
        if not navigating or session is None or msg.get("sessionId") != session:
            continue
        method = msg.get("method", "")
        p = msg.get("params") or {}
        if "id" in msg:
            out += bytes([8, msg["id"] % 256])
        elif method == "Network.requestWillBeSent":
            kind = {"Document": 0, "Image": 1}.get(p.get("type"), 2)
            out += bytes([0, ids(p.get("requestId")), ids(p.get("loaderId")), kind,
                          ids(p.get("frameId"))])
        elif method == "Network.loadingFailed":
            error = {"net::ERR_ABORTED": 0, "net::ERR_FAILED": 1}.get(p.get("errorText"), 2)
            out += bytes([1, ids(p.get("requestId")), error, 1 if p.get("canceled") else 0])
        elif method == "Page.lifecycleEvent":
            name = {"init": 0, "load": 1, "commit": 2}.get(p.get("name"), 3)
            out += bytes([2, ids(p.get("frameId")), ids(p.get("loaderId")), name])
        elif method == "Page.frameNavigated":
            frame = p.get("frame") or {}
            out += bytes([3, 1, ids(frame.get("id")), ids(frame.get("parentId"))])
        elif method == "Page.navigatedWithinDocument":
            out += bytes([4, ids(p.get("frameId"))])
        elif method == "Page.loadEventFired":
            out.append(5)
        elif method == "Page.frameStartedLoading":
            out += bytes([6, ids(p.get("frameId"))])
        else:
            out.append(7)
    return bytes(out)


def session_chunks(records):
    """The tab's incoming messages of one recording, as the session target reads them: the tab's
    ids rewritten to its own, a DOM.getDocument reply's members after each DOM.documentUpdated,
    cut into seeds of whole lines."""
    session = target = None
    attach_ids = set()
    lines = []
    replies = 0
    for record in records:
        msg = json.loads(record["msg"])
        if record["dir"] == "out":
            if msg.get("method") == "Target.attachToTarget":
                attach_ids.add(msg.get("id"))
                target = msg.get("params", {}).get("targetId")
            continue
        if session is None and msg.get("id") in attach_ids:
            session = (msg.get("result") or {}).get("sessionId")
            continue
        if session is None or msg.get("sessionId") != session:
            continue
        text = record["msg"].replace(session, SESSION_ID)
        if target:
            text = text.replace(target, TARGET_ID)
        if len(text) > MAX_SEED // 2:
            continue
        lines.append(text)
        if msg.get("method") == "DOM.documentUpdated":
            lines.append(GET_DOCUMENT_REPLIES[replies % len(GET_DOCUMENT_REPLIES)])
            replies += 1
    chunks, current = [], []
    for line in lines:
        if current and len("\n".join(current + [line])) > MAX_SEED:
            chunks.append("\n".join(current))
            current = []
        current.append(line)
    if current:
        chunks.append("\n".join(current))
    return chunks


def main():
    fixtures, out = sys.argv[1], sys.argv[2]
    per_method = collections.Counter()
    strings = set()
    for name in sorted(os.listdir(fixtures)):
        if not name.endswith(".jsonl"):
            continue
        records = read_session(os.path.join(fixtures, name))
        incoming = [r["msg"] for r in records if r["dir"] == "in" and len(r["msg"]) <= MAX_SEED]
        for text in incoming:
            msg = json.loads(text)
            key = msg.get("method") or ("reply", "sessionId" in msg)
            per_method[key] += 1
            if per_method[key] <= PER_METHOD:
                write(os.path.join(out, "router"), text)
                write(os.path.join(out, "json"), "\x00" + text)
                strings_of(msg, strings)
        # One connection's opening: the takeover's messages in the order they came.
        write(os.path.join(out, "router"), "\n".join(incoming)[:MAX_SEED])
        for chunk in session_chunks(records):
            write(os.path.join(out, "session"), chunk)
        write(os.path.join(out, "navigation_listener"), listener_bytes(records))

    write(os.path.join(out, "router"), "\n".join(DOM_LINES))
    session_dom = "\n".join(SESSION_LINES + DOM_LINES[1:])
    write(os.path.join(out, "session"), session_dom)
    write(os.path.join(out, "session"), "\n".join(SHORT_SESSION_LINES))
    for members in GET_DOCUMENT_REPLIES:
        write(os.path.join(out, "session"), "\n".join(SHORT_SESSION_LINES[:2] + [members]))
    for members in GET_DOCUMENT_REPLIES:
        write(os.path.join(out, "session"), "\n".join(SESSION_LINES[:2] + [members] + DOM_LINES[1:4]))
    write(os.path.join(out, "session"), "\n".join(CALLBACK_LINES))
    for line in DOM_LINES + CALLBACK_LINES:
        write(os.path.join(out, "router"), line)
    for text in JSON_TEXTS:
        write(os.path.join(out, "json"), "\x00" + text)
    # Literal-building inputs: op bytes 0 (high), 1 (low), 2 (any unit), 3 (escaped backslash).
    for ops in (b"\x01\x00\x3d\x01\xde\x00", b"\x01\x01\x00\x00\x00\x00\x00", b"\x01\x03\x00\x3d"):
        write(os.path.join(out, "json"), ops)
    for text in sorted(strings)[:300] + QUOTE_TEXTS:
        write(os.path.join(out, "quote"), text)
    for data in QUOTE_BYTES:
        write(os.path.join(out, "quote"), data)
    for path in PATHS:
        write(os.path.join(out, "path"), path)


if __name__ == "__main__":
    main()
