#!/usr/bin/env python3
"""How far the spectators' big screen is behind the players, and what its
viewers cost the game.

Plays two headless games (level 1 only) with four raw loopback players, as
bench/wire_latency.py does, and prints:

  * viewer delay: for each moment a player's game window learns something
    (a question header "QT", its start "RG", an answer "PA", the judging "QD",
    the roulette "GR"/"BR"/"RY", the results "GF"), the time from the player's
    receipt of the message to the first feed message that shows it to a
    viewer of the page's WebSocket, in the game with 50 viewers connected
    (all reading; 49 of them in a process of their own at the lowest
    priority, as they stand for browsers on other machines). Goal: median
    <= 5 ms on loopback.

  * judging burst: as in bench/wire_latency.py, the burst after the last
    answer against the 1 ms waits it is made of, once with no viewer and
    once with 50. Goal: the ratio with 50 viewers at most 1.05 times the one
    without.

Run from the repository root:

    python3 bench/spectator_latency.py [--dist build/dist] [--questions N] [--viewers N]
                                       [--rounds N]

Each round plays a game without viewers and then one with them; the figures
pool the rounds. One burst is some ten waits long, so a single pair of games
moves with whatever else the machine does: take several rounds.

It is a benchmark: it exits 0 whatever the figures, and nonzero only when a
game could not be played.
"""

import argparse
import base64
import json
import os
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
import wire_latency  # noqa: E402  (also the scripts' shared start-up: loopback only)
from wire_latency import Bench, Player, free_port  # noqa: E402

SCREEN = re.compile(r"観戦画面: http://[0-9.]+:(\d+)/")


class RecordingPlayer(Player):
    """A raw player that also notes when each message arrived."""

    def __init__(self, bench, name):
        super().__init__(bench, name)
        self.received = []  # (arrived, code, payload)

    def message(self, code, payload, arrived):
        self.received.append((arrived, code, payload))
        super().message(code, payload, arrived)


class Viewer:
    """A raw WebSocket viewer in the bench's selector: it reads everything and
    notes when each feed message arrived (the first one keeps the texts)."""

    def __init__(self, bench, port, keep):
        self.bench = bench
        self.keep = keep
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        key = base64.b64encode(os.urandom(16))
        self.sock.sendall(b"GET /feed HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          b"Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                          b"Sec-WebSocket-Key: " + key + b"\r\n\r\n")
        self.sock.setblocking(False)
        self.buffer = b""
        self.upgraded = False
        self.frames = []  # (arrived, text)
        self.count = 0
        self.closed = False
        bench.sel.register(self.sock, 1, self)

    def readable(self):
        try:
            data = self.sock.recv(1 << 20)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        arrived = time.perf_counter()
        if not data:
            self.closed = True
            self.bench.sel.unregister(self.sock)
            return
        self.buffer += data
        if not self.upgraded:
            if b"\r\n\r\n" not in self.buffer:
                return
            head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
            self.upgraded = head.startswith(b"HTTP/1.1 101")
        while len(self.buffer) >= 2:
            length, head = self.buffer[1] & 0x7F, 2
            if length == 126:
                if len(self.buffer) < 4:
                    return
                length, head = struct.unpack(">H", self.buffer[2:4])[0], 4
            elif length == 127:
                if len(self.buffer) < 10:
                    return
                length, head = struct.unpack(">Q", self.buffer[2:10])[0], 10
            if len(self.buffer) < head + length:
                return
            payload = self.buffer[head:head + length]
            self.buffer = self.buffer[head + length:]
            self.count += 1
            if self.keep:
                self.frames.append((arrived, payload))

    def heartbeat(self):
        mask = os.urandom(4)
        try:
            self.sock.sendall(bytes([0x81, 0x81]) + mask + bytes([ord(".") ^ mask[0]]))
        except OSError:
            pass


class WebBench(Bench):
    def __init__(self, args, viewers):
        super().__init__(args)
        self.viewer_count = viewers
        self.viewers = []
        self.crowd = None
        self.crowd_frames = None
        self.web_port = None

    def shut_down(self):
        if self.crowd:
            self.crowd.stdin.close()
            counts = self.crowd.stdout.read().split()
            self.crowd.wait(30)
            self.crowd_frames = [int(c) for c in counts]
        super().shut_down()

    def server_output(self, stream):
        super().server_output(stream)
        for line in self.log_lines[-5:]:
            m = SCREEN.search(line)
            if m:
                self.web_port = int(m.group(1))

    def later_heartbeats(self):
        for v in self.viewers:
            v.heartbeat()
        self.later(10, self.later_heartbeats)

    def play(self, workdir, bin_dir):
        # As Bench.play, with the big screen on a port of its own and the viewers on it.
        port = free_port()
        env = dict(os.environ, NUMORA_PORT=str(port), NUMORA_SYSTEM_DIR=bin_dir)
        self.server = subprocess.Popen(
            [os.path.join(bin_dir, "numora_s"), "--headless", "--levels", "1-1",
             "--questions", str(self.args.questions), "--seed", "7", "--linger", "0",
             "--web-port", "0"],
            cwd=workdir, env=env, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for stream in (self.server.stdout, self.server.stderr):
            os.set_blocking(stream.fileno(), False)
            self.sel.register(stream, 1, None)
        start = time.perf_counter()
        deadline = start + self.args.deadline
        if not self.run_until(lambda: self.listening and self.web_port, start + 20):
            print("the server did not start listening", file=sys.stderr)
            return None
        # The timed viewer reads here; the crowd reads in a process of its own,
        # so that this loop's own reading does not stand in the figures.
        if self.viewer_count > 0:
            self.viewers.append(Viewer(self, self.web_port, keep=True))
        if self.viewer_count > 1:
            self.crowd = subprocess.Popen(
                [sys.executable, os.path.abspath(__file__), "--crowd", str(self.viewer_count - 1),
                 "--web-port", str(self.web_port)],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            ready = self.crowd.stdout.readline()
            if not ready.startswith(b"ready"):
                print("the crowd of viewers was not taken", file=sys.stderr)
                return None
        if not self.run_until(lambda: all(v.upgraded for v in self.viewers), start + 30):
            print("not every viewer was taken", file=sys.stderr)
            return None
        self.later(10, self.later_heartbeats)
        players = []
        for i in range(4):
            player = RecordingPlayer(self, f"p{i + 1}")
            player.connect(port)
            players.append(player)
            if not self.run_until(lambda: player.slot is not None, deadline):
                return None
        finished = self.run_until(
            lambda: all(p.results or p.closed for p in players) or self.server.poll() is not None,
            deadline) and all(p.results for p in players)
        return players, finished

    def run_until(self, done, deadline):
        # The selector also serves the viewers.
        while not done():
            now = time.perf_counter()
            if now > deadline:
                return False
            import heapq
            while self.timers and self.timers[0][0] <= now:
                heapq.heappop(self.timers)[2]()
            wait = min(0.05, max(0.0, deadline - now))
            if self.timers:
                wait = min(wait, max(0.0, self.timers[0][0] - time.perf_counter()))
            for key, _ in self.sel.select(wait):
                if isinstance(key.data, (Player, Viewer)):
                    key.data.readable()
                else:
                    self.server_output(key.fileobj)
        return True


def viewer_delays(player, viewer):
    """(event, delay ms) for every moment the player learned that a viewer saw later."""
    states = []
    for arrived, payload in viewer.frames:
        try:
            states.append((arrived, json.loads(payload)["state"]))
        except (ValueError, KeyError):
            pass

    def first(after, condition):
        for arrived, s in states:
            if arrived >= after - 0.5 and condition(s):
                return arrived
        return None

    def number(s):
        return (s.get("question") or {}).get("number")

    delays = []
    question = 0
    for arrived, code, payload in player.received:
        test = None
        if code == "QT":
            question = int(payload.split(",")[1])
            n = question
            test = lambda s, n=n: s["phase"] == "question" and number(s) == n
        elif code == "RG":
            n = question
            test = lambda s, n=n: number(s) == n and s["question"]["sinceStartMs"] is not None
        elif code == "PA":
            n, slot = question, int(payload)
            test = lambda s, n=n, slot=slot: number(s) == n and (
                s["players"][slot]["answered"] or s["phase"] != "question")
        elif code == "QD" and question:
            n = question
            test = lambda s, n=n: s["phase"] in ("judged", "roulette") and number(s) == n
        elif code in ("GR", "BR", "RY"):
            n, slot = question, int(payload)
            kind = {"GR": "plus", "BR": "minus", "RY": "rest"}[code]
            test = lambda s, n=n, slot=slot, kind=kind: number(s) == n and \
                s["players"][slot]["spin"]["kind"] == kind
        elif code == "GF":
            test = lambda s: s["phase"] == "results"
        if test:
            seen = first(arrived, test)
            if seen is not None:
                delays.append((code, (seen - arrived) * 1000))
    return delays


def burst_ratios(bench):
    last = {}
    for burst in bench.bursts:
        question = burst[0]
        if question not in last or burst[1] > last[question][1]:
            last[question] = burst
    return [(t1 - t0) * 1000 / count for _, t0, t1, count, _, _ in last.values()]


def play(args, dist, viewers):
    bench = WebBench(args, viewers)
    workdir = tempfile.mkdtemp(prefix="numora_bench_")
    try:
        shutil.copy(os.path.join(dist, "cpusetting.dat"), workdir)
        outcome = bench.play(workdir, os.path.join(dist, "bin"))
    finally:
        bench.shut_down()
        shutil.rmtree(workdir, ignore_errors=True)
    if outcome is None or not outcome[1]:
        return None
    return bench, outcome[0]


def crowd(count, port):
    """Viewers that read everything and say they are there, until standard
    input ends; then prints how many feed messages each one got. They stand
    for browsers on other machines, so they run only on a processor that
    nothing else of this machine wants."""
    import selectors
    try:
        os.sched_setscheduler(0, os.SCHED_IDLE, os.sched_param(0))
    except OSError:
        os.nice(19)

    class Host:
        sel = selectors.DefaultSelector()
    host = Host()
    viewers = [Viewer(host, port, keep=False) for _ in range(count)]
    host.sel.register(sys.stdin, selectors.EVENT_READ, None)
    beat = time.monotonic()
    announced = False
    while True:
        if not announced and all(v.upgraded for v in viewers):
            print("ready", flush=True)
            announced = True
        if time.monotonic() - beat > 5:
            beat = time.monotonic()
            for v in viewers:
                v.heartbeat()
        for key, _ in host.sel.select(0.5):
            if key.data is None:
                if not sys.stdin.buffer.read1(1):
                    print(" ".join(str(v.count) for v in viewers), flush=True)
                    return 0
            else:
                key.data.readable()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--crowd":
        return crowd(int(sys.argv[2]), int(sys.argv[4]))
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dist", default=os.path.join(repo, "build", "dist"))
    parser.add_argument("--questions", type=int, default=10)
    parser.add_argument("--viewers", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--pings", type=int, default=0)
    parser.add_argument("--deadline", type=float, default=None)
    args = parser.parse_args()
    if args.deadline is None:
        args.deadline = max(180.0, 15.0 * args.questions)
    dist = os.path.abspath(args.dist)

    without, with_viewers, delays, frames = [], [], [], []
    for _ in range(args.rounds):
        alone = play(args, dist, 0)
        watched = play(args, dist, args.viewers)
        if alone is None or watched is None:
            print("a game could not be played", file=sys.stderr)
            return 1
        bench, players = watched
        for player in players:
            delays += viewer_delays(player, bench.viewers[0])
        frames += [v.count for v in bench.viewers] + (bench.crowd_frames or [])
        without += burst_ratios(alone[0])
        with_viewers += burst_ratios(bench)
    by_code = {}
    for code, ms in delays:
        by_code.setdefault(code, []).append(ms)
    print(f"viewer delay behind the players ({args.viewers} viewers watching, "
          f"{len(delays)} moments in {args.rounds} games):")
    for code in sorted(by_code):
        values = by_code[code]
        print(f"  {code}: median {statistics.median(values):6.2f} ms, max {max(values):6.2f} ms"
              f"  ({len(values)})")
    if delays:
        values = [ms for _, ms in delays]
        print(f"  all: median {statistics.median(values):.2f} ms, "
              f"90th percentile {sorted(values)[int(len(values) * 0.9)]:.2f} ms, "
              f"max {max(values):.2f} ms   (goal: median <= 5 ms)")
    print(f"  feed messages per viewer and game: {min(frames)}..{max(frames)} "
          f"({args.viewers} viewers)")
    if without and with_viewers:
        a, b = statistics.median(without), statistics.median(with_viewers)
        print(f"judging burst against its 1 ms waits ({len(without)} and {len(with_viewers)} "
              f"bursts): median {a:.3f} with no viewer, {b:.3f} with {args.viewers}; "
              f"{b / a:.3f}x   (goal <= 1.05x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
