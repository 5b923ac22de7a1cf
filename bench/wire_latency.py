#!/usr/bin/env python3
"""Wire latency of the headless server, seen from raw loopback players.

Plays one headless game (level 1 only) with four scripted players on
loopback sockets and prints two figures:

  * ping round trip: the operator's "ping" command makes the server send "PG"
    to every game window; each player answers "RP<slot>" at once, and the
    server logs "Ping応答（name）: N milliseconds". The script collects N.
    The server takes the time before its 1 ms wait ahead of every sent text,
    so 1 ms is the floor.

  * judging burst: after the last answer of a question the server sends
    PA, QD, 1D-4D, AW, R1-R4, PP, P1-P4 and G1/S1 .. G4/S4, waiting 1 ms
    before each text. t0 is taken just before the last player writes its
    "A:", t1 when the last S line reaches that same player (the kernel's stamp
    of its arrival at the player's socket). The ratio
    (t1 - t0) / (messages x 1 ms) shows how much the wire adds to the waits:
    1.0 would be the waits alone.

Run from the repository root:

    python3 bench/wire_latency.py [--dist build/dist] [--questions N]

It is a benchmark: it exits 0 whatever the figures, and nonzero only when
the game could not be played.
"""

import argparse
import heapq
import os
import re
import selectors
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

# The scripts' shared start-up: the server started here answers discovery on
# loopback only.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "e2e", "real"))
sys.dont_write_bytecode = True
import rawpeers  # noqa: E402

BACK_QUOTE = b"`"
ESCAPE = b"\revquart"
LISTENING = "接続待機に成功しました。"
QUESTION_PARTS = {"Q:", "1A", "2A", "3A", "4A", "QT", "NO"}  # NN counts as NO
ANSWER_STAGGER = 0.150   # seconds between the players' answers, by slot
ROULETTE_DELAY = 0.200   # seconds before a player stops its roulette


free_port = rawpeers.free_port

# The kernel stamps each piece of a connection's data as it arrives; a read
# reports the stamp of its last piece. With many players on one script, the
# script reads a player's data a while after it came, busy with the others:
# the stamp is when it reached the player, what the figures are about. The
# moment the script read it is kept beside it (read_at).
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


def arrival(ancillary):
    """perf_counter() of the moment the data of a read arrived, and of now."""
    read_at, wall = time.perf_counter(), time.time()
    for level, kind, data in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(data) >= 16:
            seconds, nanoseconds = struct.unpack("qq", data[:16])
            return read_at - max(0.0, wall - (seconds + nanoseconds / 1e9)), read_at
    return read_at, read_at


class Player:
    """One raw game window: registers, answers, stops roulettes, replies to pings."""

    def __init__(self, bench, name):
        self.bench, self.name = bench, name
        self.slot = None
        self.sock = None
        self.tail = b""
        self.parts = set()
        self.answers_now = False     # "NO" for this question, not "NN"
        self.question = 0
        self.burst = None            # [t0, messages, chunks] while a burst runs
        self.results = False
        self.closed = False
        self.read_at = 0.0

    def connect(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.setblocking(False)
        self.bench.sel.register(self.sock, selectors.EVENT_READ, self)
        self.send(f"CG/{self.name}/1.65")

    def send(self, text):
        # The closing back-quote tells the server the message is complete; without
        # it the server holds the text until the line has been quiet for a while.
        if not self.closed:
            self.sock.sendall(BACK_QUOTE + text.encode("cp932") + BACK_QUOTE)

    def close(self):
        if not self.closed:
            self.closed = True
            self.bench.sel.unregister(self.sock)
            self.sock.close()

    def readable(self):
        try:
            data, ancillary, _, _ = self.sock.recvmsg(65536, socket.CMSG_SPACE(16))
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data, ancillary = b"", []
        arrived, self.read_at = arrival(ancillary)
        if not data:
            self.close()
            return
        data = self.tail + data
        pieces = data.split(BACK_QUOTE)
        # Text after the last back-quote may be the start of a message still on its way.
        self.tail = pieces.pop() if not data.endswith(BACK_QUOTE) else b""
        if self.burst is not None:
            self.burst[2] += 1
        for piece in pieces:
            if piece:
                text = piece.replace(ESCAPE, BACK_QUOTE).decode("cp932", errors="replace")
                self.message(text[:2], text[2:], arrived)

    def message(self, code, payload, arrived):
        bench = self.bench
        if self.burst is not None:
            self.burst[1] += 1
            if code == f"S{bench.player_count}":
                t0, count, chunks = self.burst
                bench.bursts.append((self.question, t0, arrived, count, chunks, self.slot))
                self.burst = None
                bench.burst_done()
        if code == "YI" and self.slot is None:
            self.slot = int(payload)
        elif code == "PN":
            bench.player_count = int(payload)
        elif code in ("WS", "WG"):
            self.send("GO")
        elif code == "GS":
            self.parts = set()
            self.answers_now = False
        elif code in ("NO", "NN") or code in QUESTION_PARTS:
            if code in ("NO", "NN"):
                self.answers_now = code == "NO"
                code = "NO"
            if code == "QT":
                self.question = int(payload.split(",")[1])
            had_all = self.parts >= QUESTION_PARTS
            self.parts.add(code)
            if not had_all and self.parts >= QUESTION_PARTS:
                self.send("QO")
        elif code == "RG" and self.answers_now:
            bench.later(self.slot * ANSWER_STAGGER, self.answer)
        elif code in ("GR", "BR") and payload == str(self.slot):
            bench.later(ROULETTE_DELAY, lambda: self.send("RR7"))
        elif code == "PG":
            self.send(f"RP{self.slot}")
        elif code in ("GF", "YR"):
            self.results = self.results or code == "YR"
        elif code == "ED":
            self.close()

    def answer(self):
        choice = (self.question + self.slot) % 4
        t0 = time.perf_counter()
        self.burst = [t0, 0, 0]
        self.send(f"A:{choice},{800 + self.slot}")


class Bench:
    def __init__(self, args):
        self.args = args
        self.sel = selectors.DefaultSelector()
        self.timers = []
        self.timer_seq = 0
        self.player_count = 4
        self.bursts = []
        self.pings_scheduled = False
        self.log_lines = []
        self.listening = False
        self.server = None
        self.tails = {True: b"", False: b""}   # unfinished line of stdout / stderr

    def later(self, delay, action):
        self.timer_seq += 1
        heapq.heappush(self.timers, (time.perf_counter() + delay, self.timer_seq, action))

    def burst_done(self):
        # Between the first two questions: ping a few times while the server pauses.
        if not self.pings_scheduled:
            self.pings_scheduled = True
            for i in range(self.args.pings):
                self.later(0.1 + i * 0.3, self.ping)

    def ping(self):
        try:
            self.server.stdin.write(b"ping\n")
            self.server.stdin.flush()
        except OSError:
            pass  # the server has gone; the game's own checks report it

    def server_output(self, stream):
        data = os.read(stream.fileno(), 65536)
        if not data:
            self.sel.unregister(stream)
            return
        is_log = stream is self.server.stdout
        self.tails[is_log] += data
        *lines, self.tails[is_log] = self.tails[is_log].split(b"\n")
        for line in lines:
            text = line.decode("utf-8", errors="replace")
            if is_log:
                self.log_lines.append(text)
                self.listening = self.listening or LISTENING in text
            else:
                print("server: " + text, file=sys.stderr)

    def run_until(self, done, deadline):
        while not done():
            now = time.perf_counter()
            if now > deadline:
                return False
            while self.timers and self.timers[0][0] <= now:
                heapq.heappop(self.timers)[2]()
            wait = min(0.05, max(0.0, deadline - now))
            if self.timers:
                wait = min(wait, max(0.0, self.timers[0][0] - time.perf_counter()))
            for key, _ in self.sel.select(wait):
                if isinstance(key.data, Player):
                    key.data.readable()
                else:
                    self.server_output(key.fileobj)
        return True

    def play(self, workdir, bin_dir):
        port = free_port()
        env = dict(os.environ, NUMORA_PORT=str(port), NUMORA_SYSTEM_DIR=bin_dir)
        self.server = subprocess.Popen(
            [os.path.join(bin_dir, "numora_s"), "--headless", "--levels", "1-1",
             "--questions", str(self.args.questions), "--seed", "7", "--linger", "0"],
            cwd=workdir, env=env, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for stream in (self.server.stdout, self.server.stderr):
            os.set_blocking(stream.fileno(), False)
            self.sel.register(stream, selectors.EVENT_READ, None)
        start = time.perf_counter()
        deadline = start + self.args.deadline
        if not self.run_until(lambda: self.listening, start + 20):
            print("the server did not start listening", file=sys.stderr)
            return None
        players = []
        for i in range(4):
            player = Player(self, f"p{i + 1}")
            player.connect(port)
            players.append(player)
            if not self.run_until(lambda: player.slot is not None, deadline):
                print(f"{player.name} was not registered", file=sys.stderr)
                return None
        finished = self.run_until(
            lambda: all(p.results or p.closed for p in players) or self.server.poll() is not None,
            deadline) and all(p.results for p in players)
        if not finished:
            print("the game did not reach its results", file=sys.stderr)
        return players, finished

    def shut_down(self):
        if not self.server:
            return
        try:
            self.server.stdin.close()   # no game runs now: the server sends ED and ends
        except OSError:
            pass
        try:
            self.run_until(lambda: self.server.poll() is not None, time.perf_counter() + 15)
        finally:
            if self.server.poll() is None:
                self.server.terminate()
                try:
                    self.server.wait(5)
                except subprocess.TimeoutExpired:
                    self.server.kill()
                    self.server.wait()
            for stream in (self.server.stdout, self.server.stderr):
                stream.close()


def report(bench):
    # Per question, the burst that starts at the last answer written.
    last = {}
    for burst in bench.bursts:
        question = burst[0]
        if question not in last or burst[1] > last[question][1]:
            last[question] = burst
    ratios, times = [], []
    print("question  last answer  messages  chunks  burst ms  ratio")
    for question in sorted(last):
        _, t0, t1, count, chunks, slot = last[question]
        ms = (t1 - t0) * 1000
        ratio = ms / count
        ratios.append(ratio)
        times.append(ms)
        print(f"{question:8d}  p{slot + 1:<10d}  {count:8d}  {chunks:6d}  {ms:8.2f}  {ratio:5.3f}")

    pings = []
    ping_lines = [line for line in bench.log_lines if "Ping応答" in line]
    for line in ping_lines:
        match = re.search(r"(\d+) milliseconds", line)
        if match:
            pings.append(int(match.group(1)))
    print()
    print("ping lines of the server log (first two):")
    for line in ping_lines[:2]:
        print("  " + line)
    print()
    if pings:
        print(f"ping round trip (server log): median {statistics.median(pings):g} ms, "
              f"max {max(pings)} ms   (target <= 2 ms; {len(pings)} replies)")
    else:
        print("ping round trip (server log): no replies logged")
    if ratios:
        counts = sorted({last[q][3] for q in last})
        print(f"judging burst: {'/'.join(map(str, counts))} messages, median "
              f"{statistics.median(times):.2f} ms; ratio to the 1 ms waits: median "
              f"{statistics.median(ratios):.3f}, max {max(ratios):.3f}   (target <= 1.1)")
    else:
        print("judging burst: none measured")
    return bool(ratios)


def main():
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dist", default=os.path.join(repo, "build", "dist"),
                        help="the assembled game folder (default: build/dist)")
    parser.add_argument("--questions", type=int, default=10, help="questions (default 10)")
    parser.add_argument("--pings", type=int, default=5, help="ping commands (default 5)")
    parser.add_argument("--deadline", type=float, default=None,
                        help="seconds the whole game may take (default: generous)")
    args = parser.parse_args()
    if args.deadline is None:
        args.deadline = max(180.0, 15.0 * args.questions)
    dist = os.path.abspath(args.dist)
    bin_dir = os.path.join(dist, "bin")
    for needed in (os.path.join(bin_dir, "numora_s"), os.path.join(dist, "cpusetting.dat")):
        if not os.path.isfile(needed):
            print(f"missing {needed} (build the game folder, or name it with --dist)",
                  file=sys.stderr)
            return 1

    bench = Bench(args)
    workdir = tempfile.mkdtemp(prefix="numora_bench_")
    try:
        shutil.copy(os.path.join(dist, "cpusetting.dat"), workdir)
        outcome = bench.play(workdir, bin_dir)
    finally:
        bench.shut_down()
        shutil.rmtree(workdir, ignore_errors=True)
    measured = report(bench)
    if outcome is None or not outcome[1] or not measured:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
