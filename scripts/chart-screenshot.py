#!/usr/bin/env python3
"""Plays one real game with the built numora_s --headless (three CPU players and
one scripted player who works the questions out) and lets the server write its
chart: docs/screenshots/race-chart.png unless another file is given.

Usage: scripts/chart-screenshot.py [OUTPUT.png]   (after ./scripts/build.sh)
"""

import os
import re
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The scripts' shared start-up: the server started here answers discovery on
# loopback only.
sys.path.insert(0, os.path.join(ROOT, "e2e", "real"))
sys.dont_write_bytecode = True
import rawpeers  # noqa: E402,F401
DIST = os.environ.get("NUMORA_DIST_DIR", os.path.join(ROOT, "build", "dist"))
ESCAPE = b"\revquart"


def wait_for(condition, limit):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


class Player:
    """A game window played by script: ready at once, "QO" for every question,
    the choice nearest the exact result after about a second, its roulette
    stopped at once."""

    PARTS = {b"Q:", b"1A", b"2A", b"3A", b"4A", b"QT", b"NO"}

    def __init__(self, port, name):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setblocking(False)
        self.pending = b""
        self.slot = None
        self.parts = set()
        self.answering = False
        self.question = b""
        self.choices = {}
        self.answer_at = None
        self.done = False
        self.send(b"CG/" + name.encode() + b"/1.65")

    def send(self, message):
        self.sock.sendall(b"`" + message)

    def nearest(self):
        m = re.match(rb"(-?\d+)\D+?(-?\d+)", self.question)
        op = self.question.decode("cp932", "replace")
        if not m:
            return 0
        a, b = int(m.group(1)), int(m.group(2))
        exact = (a + b if "＋" in op else a - b if "－" in op else a * b if "×" in op
                 else a / b if b else 0)
        return min(range(4), key=lambda k: abs(self.choices.get(k, 0) - exact))

    def handle(self, message):
        code, payload = message[:2], message[2:]
        if code == b"YI":
            self.slot = int(payload)
        elif code in (b"WS", b"WG"):
            self.send(b"GO")
        elif code == b"GS":
            self.parts.clear()
        elif code in self.PARTS or code == b"NN":
            self.parts.add(b"NO" if code == b"NN" else code)
            if code in (b"NO", b"NN"):
                self.answering = code == b"NO"
            if code == b"Q:":
                self.question = payload
            if code in (b"1A", b"2A", b"3A", b"4A"):
                self.choices[int(code[:1]) - 1] = float(payload)
            if len(self.parts) == len(self.PARTS):
                self.send(b"QO")
        elif code == b"RG" and self.answering:
            self.answer_at = time.monotonic() + 3.9
        elif code in (b"GR", b"BR") and payload == str(self.slot).encode():
            self.send(b"RR3")
        elif code == b"PG" and self.slot is not None:
            self.send(b"RP%d" % self.slot)
        elif code == b"YR":
            self.done = True

    def pump(self):
        try:
            data = self.sock.recv(65536)
        except BlockingIOError:
            data = None
        if data:
            self.pending += data
            pieces = self.pending.split(b"`")
            self.pending = b"`" + pieces[-1] if len(pieces) > 1 else pieces[-1]
            for piece in pieces[:-1]:
                if piece:
                    self.handle(piece.replace(ESCAPE, b"`"))
        if self.answer_at and time.monotonic() >= self.answer_at:
            self.answer_at = None
            self.send(b"A:%d,1100" % self.nearest())
        return self.done


def main():
    output = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                             os.path.join(ROOT, "docs", "screenshots", "race-chart.png"))
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    work = tempfile.mkdtemp(prefix="numora_chart_")
    with open(os.path.join(DIST, "cpusetting.dat"), "rb") as src, \
            open(os.path.join(work, "cpusetting.dat"), "wb") as dst:
        dst.write(src.read())
    env = dict(os.environ, NUMORA_PORT=str(port), NUMORA_SYSTEM_DIR=os.path.join(DIST, "bin"))
    env.pop("DISPLAY", None)
    server = subprocess.Popen(
        [os.path.join(DIST, "bin", "numora_s"), "--headless", "--levels", "1-3",
         "--questions", "5", "--cpu", "達人", "--cpu", "つよい", "--cpu", "ふつう",
         "--seed", "7", "--linger", "0", "--chart", output],
        cwd=work, env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE)
    try:
        player = None
        deadline = time.monotonic() + 10
        while player is None:
            try:
                player = Player(port, "ken")
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        if not wait_for(player.pump, 600):
            sys.exit("the game did not end")
        server.stdin.close()
        server.wait(60)
        errors = server.stderr.read().decode("utf-8", "replace")
        if "chart written" not in errors:
            sys.exit(errors)
        print(output)
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


if __name__ == "__main__":
    main()
