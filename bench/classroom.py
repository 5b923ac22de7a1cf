#!/usr/bin/env python3
"""A class on the real headless server: ten tables of four raw players who
all answer at the same moment, against one game of four played the same way.

For each table it prints the judging burst (from the last answer written at
the table to the last score line "S4" reaching that table's fourth player)
against the waits the server must keep (1 ms before each message of the
burst), the spread of those ratios over the tables, and the server's CPU time
and peak memory per table, the class's beside the one game's. A line reaches
a player when the kernel stamps its arrival at the player's socket; the
figures of the same bursts as the script read them follow, to show what the
script itself adds. Goal: every
table within 1.10 of its waits; memory per table within 1.2 of one game's.

Run from the repository root:

    python3 bench/classroom.py [--dist build/dist] [--tables 10] [--questions 5]

It is a benchmark: it exits 0 whatever the figures, and nonzero only when a
game could not be played.
"""

import argparse
import os
import selectors
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "e2e", "real"))
sys.dont_write_bytecode = True
import rawpeers  # noqa: E402
import wire_latency  # noqa: E402  (its raw game window)

LISTENING = wire_latency.LISTENING
QUESTION_PARTS = wire_latency.QUESTION_PARTS
BARRIER_WAIT = 3.0  # seconds a question's answers wait for the slowest table


class Player(wire_latency.Player):
    """A raw game window as the one-game benchmark plays it, at a table of the
    class; its burst ends at the table's fourth score line."""

    def __init__(self, bench, name):
        super().__init__(bench, name)
        self.table = None
        self.timing = False

    def close(self):
        if self.timing and not self.closed:
            self.bench.timing_sel.unregister(self.sock)
        super().close()

    def message(self, code, payload, arrived):
        if self.burst is not None:
            self.burst[1] += 1
            if code == "S4":
                self.bench.bursts.append((self.table, self.question, self.burst[0], arrived,
                                          self.burst[1], self.read_at))
                self.burst = None
        if code == "YI" and self.slot is None:
            self.slot = int(payload)
            # The fourth place times its table's bursts.
            if self.slot == 3:
                self.timing = True
                self.bench.timing_sel.register(self.sock, selectors.EVENT_READ, self)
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
            self.bench.ready_to_answer(self)
        elif code in ("GR", "BR") and payload == str(self.slot):
            self.bench.later(0.2, lambda: self.send("RR7"))
        elif code == "YR":
            self.results = True
        elif code == "ED":
            self.close()


class Bench:
    def __init__(self, args, tables):
        self.args, self.tables = args, tables
        self.sel = selectors.DefaultSelector()
        # While a burst runs, only the players that time one are read: the
        # others' lines wait in their sockets until it is over. The server
        # sends the same whether they are read at once or not, and forty
        # players read by one script on the server's machine would take a
        # processor from it that forty pupils' machines do not.
        self.timing_sel = selectors.DefaultSelector()
        self.timers = []
        self.bursts = []
        self.waiting = {}  # question -> players whose answer waits
        self.first_wait = {}
        self.players = []
        self.listening = False
        self.server = None
        self.tail = b""

    def later(self, delay, action):
        self.timers.append((time.perf_counter() + delay, action))

    def ready_to_answer(self, player):
        q = player.question
        self.waiting.setdefault(q, []).append(player)
        self.first_wait.setdefault(q, time.perf_counter())
        self.release(q)

    def release(self, q, anyway=False):
        waiting = self.waiting.get(q, [])
        answering = [p for p in self.players if p.answers_now and p.question == q]
        if waiting and (anyway or len(waiting) >= len(answering)):
            self.waiting[q] = []
            # Every answer of every table at the same moment; each table's
            # burst starts at the last answer written at it.
            for p in waiting:
                p.send(f"A:{(q + p.slot) % 4},{800 + p.slot}")
            now = time.perf_counter()
            for p in waiting:
                if p.slot == 3:
                    p.burst = [now, 0, 0]  # t0, messages, chunks

    def run_until(self, done, deadline):
        while not done():
            now = time.perf_counter()
            if now > deadline:
                return False
            for entry in [t for t in self.timers if t[0] <= now]:
                self.timers.remove(entry)
                entry[1]()
            for q, t0 in list(self.first_wait.items()):
                if self.waiting.get(q) and now - t0 > BARRIER_WAIT:
                    self.release(q, anyway=True)
            timing = any(p.burst is not None for p in self.players)
            for key, _ in (self.timing_sel if timing else self.sel).select(0.01):
                if isinstance(key.data, Player):
                    key.data.readable()
                else:
                    self.server_output(key.fileobj)
        return True

    def server_output(self, stream):
        data = os.read(stream.fileno(), 65536)
        if not data:
            self.sel.unregister(stream)
            return
        if stream is self.server.stdout:
            self.tail += data
            *lines, self.tail = self.tail.split(b"\n")
            self.listening = self.listening or any(LISTENING in l.decode("utf-8", "replace")
                                                   for l in lines)

    def play(self, workdir, bin_dir):
        port = rawpeers.free_port()
        env = dict(os.environ, NUMORA_PORT=str(port), NUMORA_SYSTEM_DIR=bin_dir)
        args = [os.path.join(bin_dir, "numora_s"), "--headless", "--levels", "1",
                "--questions", str(self.args.questions), "--seed", "7", "--linger", "0",
                "--no-web"]
        if self.tables > 1:
            args += ["--tables", str(self.tables)]
        self.server = subprocess.Popen(args, cwd=workdir, env=env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        os.set_blocking(self.server.stdout.fileno(), False)
        self.sel.register(self.server.stdout, selectors.EVENT_READ, None)
        start = time.perf_counter()
        if not self.run_until(lambda: self.listening, start + 20):
            return False
        for i in range(4 * self.tables):
            player = Player(self, f"p{i}")
            player.table = i // 4
            player.connect(port)
            self.players.append(player)
            if not self.run_until(lambda: player.slot is not None, start + 60):
                return False
        if self.tables > 1:
            self.server.stdin.write(b"start\n")
            self.server.stdin.flush()
        return self.run_until(lambda: all(p.results for p in self.players),
                              start + 60 + 15 * self.args.questions)

    def usage(self):
        with open(f"/proc/{self.server.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        cpu = (int(fields[11]) + int(fields[12])) / ticks
        peak = 0
        with open(f"/proc/{self.server.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    peak = int(line.split()[1])
        return cpu, peak

    def shut_down(self):
        if not self.server:
            return
        try:
            self.server.stdin.write(b"end\n")
            self.server.stdin.close()
        except OSError:
            pass
        try:
            self.server.wait(15)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        self.server.stdout.close()
        for p in self.players:
            p.close()


def run(args, dist, tables):
    bench = Bench(args, tables)
    workdir = tempfile.mkdtemp(prefix="numora_class_bench_")
    try:
        shutil.copy(os.path.join(dist, "cpusetting.dat"), workdir)
        played = bench.play(workdir, os.path.join(dist, "bin"))
        usage = bench.usage() if bench.server and bench.server.poll() is None else (0.0, 0)
    finally:
        bench.shut_down()
        shutil.rmtree(workdir, ignore_errors=True)
    return played, bench.bursts, usage


def ratios_by_table(bursts):
    tables = {}
    for table, _question, t0, t1, count, _read in bursts:
        tables.setdefault(table, []).append(((t1 - t0) * 1000, count))
    return tables


def main():
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dist", default=os.path.join(repo, "build", "dist"))
    parser.add_argument("--tables", type=int, default=10)
    parser.add_argument("--questions", type=int, default=5)
    args = parser.parse_args()
    dist = os.path.abspath(args.dist)

    single_ok, single_bursts, (single_cpu, single_peak) = run(args, dist, 1)
    class_ok, class_bursts, (class_cpu, class_peak) = run(args, dist, args.tables)
    if not single_ok or not class_ok:
        print("a game did not reach its results", file=sys.stderr)

    print(f"{'':10s} {'bursts':>6s} {'messages':>8s} {'median ms':>9s} {'ratio med':>9s} "
          f"{'ratio max':>9s}")
    worst = []
    for label, bursts in (("one game", single_bursts), ("class", class_bursts)):
        for table, runs in sorted(ratios_by_table(bursts).items()):
            ratios = [ms / count for ms, count in runs]
            name = label if label == "one game" else f"table {table + 1}"
            print(f"{name:10s} {len(runs):6d} {runs[0][1]:8d} "
                  f"{statistics.median(ms for ms, _ in runs):9.2f} "
                  f"{statistics.median(ratios):9.3f} {max(ratios):9.3f}")
            if label == "class":
                worst.append(max(ratios))
    if worst:
        medians = [statistics.median(ms / count for ms, count in runs)
                   for _, runs in sorted(ratios_by_table(class_bursts).items())]
        print(f"spread over the tables: median ratio {min(medians):.3f} .. {max(medians):.3f}, "
              f"worst ratio {min(worst):.3f} .. {max(worst):.3f} (goal: every table <= 1.10)")
        by_question = {}
        for _table, question, t0, t1, count, _read in class_bursts:
            by_question.setdefault(question, []).append((t1 - t0) * 1000 / count)
        for question, ratios in sorted(by_question.items()):
            print(f"  question {question}: ratio over the tables {min(ratios):.3f} .. "
                  f"{max(ratios):.3f}")
        # The same bursts ended when the script read the last line, busy
        # with forty players: what the script adds, not the server.
        read_class = {}
        for table, _q, t0, _t1, count, read_at in class_bursts:
            read_class.setdefault(table, []).append((read_at - t0) * 1000 / count)
        read_single = [(r - t0) * 1000 / count for _t, _q, t0, _t1, count, r in single_bursts]
        medians_read = [statistics.median(v) for v in read_class.values()]
        print(f"as the script read them: one game median ratio "
              f"{statistics.median(read_single) if read_single else 0:.3f}; tables "
              f"{min(medians_read):.3f} .. {max(medians_read):.3f}, worst "
              f"{max(max(v) for v in read_class.values()):.3f}")
    print(f"CPU time: one game {single_cpu:.2f} s; class {class_cpu:.2f} s, "
          f"{class_cpu / args.tables:.2f} s per table")
    print(f"peak memory: one game {single_peak / 1024:.1f} MiB; class {class_peak / 1024:.1f} MiB, "
          f"{class_peak / 1024 / args.tables:.1f} MiB per table "
          f"({class_peak / args.tables / max(single_peak, 1):.2f} of one game; goal <= 1.2); "
          f"each table beyond the first adds "
          f"{(class_peak - single_peak) / 1024 / max(args.tables - 1, 1):.1f} MiB")
    return 0 if single_ok and class_ok else 1


if __name__ == "__main__":
    sys.exit(main())
