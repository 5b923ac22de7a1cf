#!/usr/bin/env python3
"""How fast the results pages of the big screen open on a large record.

Writes a results.csv and an answers.csv of 10,000 games (four players, ten
questions each: 40,000 result rows and 400,000 answers), starts the headless
server on them with the big screen on a loopback port, and prints the median
and the longest time of each page, from the request sent to the last byte
received:

  * /results            the newest 50 games (goal: under a second)
  * /results?page=LAST  the oldest games
  * /results/game?id=   a game from the middle of the files
  * /results/player?name= the name that plays in a third of the games (with
                        the map of its answers and its review pool)
  * /results/review     every player's review pool, read from all the answers

and, while the slowest of them is being read, how long the big screen's own
style sheet takes to come: the pages are read off the web thread, so the
screen and its feed should not wait for them.

With --questions 5 --games 150000 the files are the size of a long-kept
classroom record (results.csv about 63 MB, answers.csv about 300 MB); --folder
keeps them there to measure another build on the same files. On a busy
machine the reader (a thread of low priority) waits for the processor: the
processor time the server spent on a page is given beside its time. Each page's
figures also give the server's peak resident memory above what it held
before the page (VmHWM, reset between pages through clear_refs).

Run from the repository root:

    python3 bench/results_page.py [--dist build/dist] [--games N] [--runs N]
        [--questions N] [--folder DIR]

It is a benchmark: it exits 0 whatever the figures, and nonzero only when the
server could not be started or a page did not come (its figures and statuses
are still printed).
"""

import argparse
import csv
import os
import random
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
import wire_latency  # noqa: E402,F401  (the scripts' shared start-up: loopback only)
from rawpeers import wait_for  # noqa: E402

SCREEN = re.compile(r"観戦画面: http://[0-9.]+:(\d+)/")
RESULTS_HEADER = ["finished", "seed", "levels", "questions_per_level", "rank", "name", "player",
                  "cpu_profile", "score", "correct", "wrong", "time_outs", "mean_correct_time_s",
                  "plus_roulettes", "minus_roulettes", "game"]
ANSWERS_HEADER = ["game", "level", "question", "text", "result", "choice_1", "choice_2",
                  "choice_3", "choice_4", "name", "player", "choice", "outcome", "time_ms",
                  "ranked_time_ms", "points", "score", "roulette", "roulette_stop",
                  "roulette_target", "roulette_change"]
CPUS = ["達人", "つよい", "ふつう", "よわい"]
HUMANS = ["ken", "あやか", "たろう", "Mia", "はなこ", "じろう", "Leo", "さくら", "ゆうと"]
SYMBOLS = ["＋", "－", "×", "÷"]


def stamp(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%S+09:00", time.gmtime(seconds + 9 * 3600))


def write_files(folder, games, seed=1, questions=10):
    """The two files as the server writes them (UTF-8 with a byte-order mark, CRLF)."""
    rnd = random.Random(seed)
    start = 1767225600  # 2026-01-01
    with open(os.path.join(folder, "results.csv"), "w", newline="", encoding="utf-8-sig") as r, \
            open(os.path.join(folder, "answers.csv"), "w", newline="", encoding="utf-8-sig") as a:
        results = csv.writer(r, lineterminator="\r\n")
        answers = csv.writer(a, lineterminator="\r\n")
        results.writerow(RESULTS_HEADER)
        answers.writerow(ANSWERS_HEADER)
        for g in range(games):
            began = start + g * 900
            game = stamp(began)
            # "ken" plays every third game; the others are drawn.
            names = rnd.sample(HUMANS[1:], 2) + [rnd.choice(CPUS)]
            names.insert(0, "ken" if g % 3 == 0 else rnd.choice(HUMANS[1:] + CPUS))
            names = list(dict.fromkeys(names))
            while len(names) < 4:
                names.append(rnd.choice(HUMANS + CPUS))
                names = list(dict.fromkeys(names))
            score = {n: 0 for n in names}
            tally = {n: [0, 0, 0, 0] for n in names}  # right, wrong, time-outs, right ms
            for q in range(questions):
                level = 1 + q * 2 // max(questions, 1)
                op = rnd.randrange(4)
                x, y = rnd.randint(10, 99), rnd.randint(2, 9)
                result = {0: x + y, 1: x - y, 2: x * y, 3: x}[op]
                if op == 3:
                    x = x * y
                text = "%d　%s　%d　＝ ？" % (x, SYMBOLS[op], y)
                offsets = [0] + rnd.sample([1, -1, 2, -2, 10], 3)
                rnd.shuffle(offsets)
                choices = [result + d for d in offsets]
                right = choices.index(result) + 1
                for n in names:
                    roll = rnd.random()
                    time_ms = rnd.randint(800, 9000)
                    if roll < 0.7:
                        choice, outcome, points = right, "right", 100 * level
                        tally[n][0] += 1
                        tally[n][3] += time_ms
                    elif roll < 0.9:
                        choice, outcome, points = (right % 4) + 1, "wrong", -20
                        tally[n][1] += 1
                    else:
                        choice, outcome, points, time_ms = "", "time-out", 0, 10000
                        tally[n][2] += 1
                    score[n] += points
                    answers.writerow([game, level, q + 1, text, result] + choices +
                                     [n, "cpu" if n in CPUS else "human", choice, outcome,
                                      time_ms, time_ms, points, score[n], "", "", "", ""])
            finished = stamp(began + 300)
            ranked = sorted(names, key=lambda n: -score[n])
            for rank, n in enumerate(ranked, 1):
                right, wrong, outs, ms = tally[n]
                mean = "%.3f" % (ms / right / 1000) if right else ""
                results.writerow([finished, g, "1-2", 5, rank, n,
                                  "cpu" if n in CPUS else "human", n if n in CPUS else "",
                                  score[n], right, wrong, outs, mean, 0, 0, game])
    return [stamp(start + g * 900) for g in range(games)]


def fetch(port, path, limit=60):
    """The status and the seconds from the request to the last byte."""
    began = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=limit) as s:
        s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  b"Connection: close\r\n\r\n")
        data = b""
        length = None
        # To the end of the body: the screen's own files keep the connection open.
        while length is None or len(data) < length:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            data += chunk
            if length is None and b"\r\n\r\n" in data:
                head = data.split(b"\r\n\r\n", 1)[0]
                m = re.search(rb"(?i)\r\ncontent-length: *(\d+)", head)
                if m:
                    length = len(head) + 4 + int(m.group(1))
    took = time.perf_counter() - began
    m = re.match(rb"HTTP/1\.[01] (\d{3})", data)
    return (int(m.group(1)) if m else None), took, len(data)


def memory(pid, field):
    """A figure of /proc/PID/status in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    """The processor time the process has used, user and system."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def main():
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dist", default=os.path.join(repo, "build", "dist"))
    parser.add_argument("--games", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--questions", type=int, default=10)
    parser.add_argument("--folder", help="keep the files here, and use them if they are there")
    args = parser.parse_args()
    bin_dir = os.path.join(os.path.abspath(args.dist), "bin")
    keep = bool(args.folder)
    folder = os.path.abspath(args.folder) if keep else tempfile.mkdtemp(
        prefix="numora_results_bench_")
    os.makedirs(folder, exist_ok=True)
    server = None
    try:
        began = time.perf_counter()
        if keep and os.path.exists(os.path.join(folder, "answers.csv")):
            games = [stamp(1767225600 + g * 900) for g in range(args.games)]
        else:
            games = write_files(folder, args.games, questions=args.questions)
        sizes = {f: os.path.getsize(os.path.join(folder, f)) for f in ("results.csv",
                                                                      "answers.csv")}
        print(f"{args.games} games written in {time.perf_counter() - began:.1f} s: "
              f"results.csv {sizes['results.csv'] / 1e6:.1f} MB, "
              f"answers.csv {sizes['answers.csv'] / 1e6:.1f} MB")
        shutil.copy(os.path.join(os.path.abspath(args.dist), "cpusetting.dat"), folder)
        log = open(os.path.join(folder, "server.log"), "wb")
        env = dict(os.environ, NUMORA_PORT=str(wire_latency.free_port()),
                   NUMORA_SYSTEM_DIR=bin_dir)
        server = subprocess.Popen(
            [os.path.join(bin_dir, "numora_s"), "--headless", "--web-port", "0",
             "--results", "results.csv", "--answers", "answers.csv"],
            cwd=folder, env=env, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)

        def port():
            with open(os.path.join(folder, "server.log"), "rb") as f:
                m = SCREEN.search(f.read().decode("utf-8", "replace"))
            return int(m.group(1)) if m else None
        if not wait_for(lambda: port() or server.poll() is not None, 30) or not port():
            print("the server did not open its big screen", file=sys.stderr)
            return 1
        web = port()
        last = (len(games) + 49) // 50
        pages = [
            ("/results", "/results"),
            (f"/results?page={last}", f"/results?page={last}"),
            ("/results/game", "/results/game?id=" + urllib.parse.quote(games[len(games) // 2],
                                                                         safe="")),
            ("/results/player (ken)", "/results/player?name=ken"),
            ("/results/review", "/results/review"),
        ]
        failed = False
        print(f"page times over {args.runs} runs each (request to last byte), and the "
              f"server's peak memory above what it held before:")
        for name, path in pages:
            times = []
            held = memory(server.pid, "VmRSS")
            reset_peak(server.pid)
            statuses = []
            cpu = cpu_seconds(server.pid)
            for _ in range(args.runs):
                status, took, size = fetch(web, path)
                statuses.append(status)
                times.append(took * 1000)
            if any(s != 200 for s in statuses):
                # The figures of a page that did not come are still said.
                failed = True
                name += f" {statuses}"
            peak = memory(server.pid, "VmHWM") - held
            cpu = (cpu_seconds(server.pid) - cpu) / args.runs
            print(f"  {name:28} median {statistics.median(times):7.1f} ms, "
                  f"max {max(times):7.1f} ms, processor {cpu * 1000:6.0f} ms a page "
                  f"({size / 1024:.0f} KiB)  "
                  f"peak +{peak / 1024:.1f} MiB, after {memory(server.pid, 'VmRSS') / 1024:.1f} MiB")
        # The screen's own files while the player's page is read.
        during = []
        for _ in range(args.runs):
            slow = socket.create_connection(("127.0.0.1", web))
            slow.sendall(b"GET /results/player?name=ken HTTP/1.1\r\nHost: x\r\n"
                         b"Connection: close\r\n\r\n")
            status, took, _ = fetch(web, "/style.css")
            during.append(took * 1000)
            while slow.recv(1 << 16):
                pass
            slow.close()
        print(f"  /style.css while a player's page is read: median "
              f"{statistics.median(during):.1f} ms, max {max(during):.1f} ms")
        return 1 if failed else 0
    finally:
        if server:
            server.stdin.close()
            try:
                server.wait(30)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        if keep:
            for name in ("server.log", "cpusetting.dat"):
                try:
                    os.remove(os.path.join(folder, name))
                except OSError:
                    pass
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
