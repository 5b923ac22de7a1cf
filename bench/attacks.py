#!/usr/bin/env python3
"""What the headless server makes of peers that attack it.

Replays, each against a server of its own on a free port, the ways a peer on
the LAN can try to spoil a game, and prints one line per attack with what it
got (and a few figures under it):

  1. taking up a dropped player's place from another machine (127.0.0.2)
  2. a chat line with line breaks and a forged server announcement in it,
     and the other ways a chat window can pose as the server or a player
  3. one connection registering four times; a chat handshake on a game
     connection
  4. a player who never says it is ready, and the operator's "force"
  5. 19 connections that never register, filling every place of the table
  6. a chat window that never reads while others flood the chat
  7. 20,000 chat lines from one window as fast as it can send: how long the
     server's event loop stalls (operator "ping" round trips), lines relayed
  8. 200,000 messages the server refuses, of several kinds (ping replies
     nobody asked for among them): log lines written, memory; and one write
     of 32 MiB of the shortest message

Run from the repository root:

    python3 bench/attacks.py [--dist build/dist] [--only N[,N...]]

It is a report: it exits 0 whatever it finds, and nonzero only when a server
could not be started. Linux only (memory and TCP queues are read from /proc).
"""

import argparse
import os
import re
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# The raw game windows and /proc readings are the end-to-end tests' own.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "e2e", "real"))
sys.dont_write_bytecode = True
from rawpeers import Player, cp932, free_port, tcp_row  # noqa: E402
from rawpeers import wait_for as _wait_for  # noqa: E402


def wait_for(condition, limit, step=0.005):
    return _wait_for(condition, limit, step)

LISTENING = "接続待機に成功しました。"
CPUS = ["--cpu", "達人", "--cpu", "つよい", "--cpu", "ふつう"]
ANOTHER_MACHINE = "127.0.0.2"
DIST = None


class ServerFailed(Exception):
    pass


def shown(data):
    """A received text as CP932 decoded, line breaks and all visible."""
    return repr(data.decode("cp932", "replace"))


class Server:
    """numora_s --headless in a folder of its own, its log (stdout) and its
    messages (stderr) each in a file."""

    def __init__(self, args, options=b""):
        self.dir = tempfile.mkdtemp(prefix="numora_attack_")
        self.port = free_port()
        shutil.copy(os.path.join(DIST, "cpusetting.dat"), self.dir)
        with open(os.path.join(self.dir, "options.dat"), "wb") as f:
            f.write(options)
        env = dict(os.environ, NUMORA_PORT=str(self.port),
                   NUMORA_SYSTEM_DIR=os.path.join(DIST, "bin"))
        self.out_path = os.path.join(self.dir, "stdout.log")
        self.err_path = os.path.join(self.dir, "stderr.log")
        self.out_file = open(self.out_path, "wb")
        self.err_file = open(self.err_path, "wb")
        self.proc = subprocess.Popen([os.path.join(DIST, "bin", "numora_s"), "--headless"] + args,
                                     cwd=self.dir, env=env, stdin=subprocess.PIPE,
                                     stdout=self.out_file, stderr=self.err_file)
        if not wait_for(lambda: LISTENING in self.out() or not self.alive(), 15) or \
                not self.alive():
            text = self.out() + self.err()
            self.stop()
            raise ServerFailed(text[-2000:])

    def _read(self, path):
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def out(self):
        return self._read(self.out_path)

    def err(self):
        return self._read(self.err_path)

    def out_lines(self):
        with open(self.out_path, "rb") as f:
            return f.read().count(b"\n")

    def err_lines(self):
        with open(self.err_path, "rb") as f:
            return f.read().count(b"\n")

    def alive(self):
        return self.proc.poll() is None

    def command(self, line):
        self.proc.stdin.write(line.encode("utf-8") + b"\n")
        self.proc.stdin.flush()

    def rss_mib(self):
        try:
            with open("/proc/%d/status" % self.proc.pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1]) / 1024
        except FileNotFoundError:
            pass
        return float("nan")

    def places(self):
        """The names in the four places, as the operator's "players" lists them."""
        before = self.err().count("place 3:")
        self.command("players")
        wait_for(lambda: self.err().count("place 3:") > before, 15)
        names = re.findall(r"^place \d: ?(.*)$", self.err(), re.M)[-4:]
        return [n.strip() for n in names if n.strip() != "*none*"]

    def stop(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        if self.alive():
            self.proc.kill()
        self.proc.wait(10)
        self.out_file.close()
        self.err_file.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Conn:
    """A raw connection: records every message it reads, unless told never to
    read. source binds its local end (127.0.0.2 is another machine)."""

    def __init__(self, port, handshake=None, source="127.0.0.1", rcvbuf=None, reads=True):
        self.sock = socket.socket()
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.bind((source, 0))
        self.sock.settimeout(10)
        self.sock.connect(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.setblocking(False)
        self.local_port = self.sock.getsockname()[1]
        self.tail = b""
        self.messages = []  # (time, bytes)
        self.received = 0
        self.closed = False
        self.closed_at = None
        self.reads = reads
        if handshake is not None:
            self.send(handshake)

    def send(self, message):
        self.send_raw(b"`" + message + b"`")

    def send_raw(self, data):
        """Sends it all; the socket stays non-blocking, so that another thread
        may read it meanwhile."""
        view = memoryview(data)
        while view:
            try:
                view = view[self.sock.send(view):]
            except BlockingIOError:
                select.select([], [self.sock], [], 1)
            except OSError:
                return

    def pump(self):
        while self.reads and not self.closed:
            try:
                data = self.sock.recv(262144)
            except BlockingIOError:
                return
            except OSError:
                data = b""
            if not data:
                self.closed = True
                self.closed_at = time.monotonic()
                return
            self.received += len(data)
            now = time.monotonic()
            text = self.tail + data
            cut = text.rfind(b"`")
            whole, self.tail = (text, b"") if cut == len(text) - 1 else \
                ((text[:cut], text[cut:]) if cut >= 0 else (b"", text))
            self.messages.extend((now, p.replace(b"\revquart", b"`"))
                                 for p in whole.split(b"`") if p)

    def codes(self):
        return [m[:2] for _, m in self.messages]

    def has(self, prefix):
        return any(m.startswith(prefix) for _, m in self.messages)

    def first(self, prefix):
        for t, m in self.messages:
            if m.startswith(prefix):
                return t, m
        return None

    def close(self):
        self.sock.close()


class Attack:
    """One attack: its server, its connections, and a loop that pumps them."""

    def __init__(self):
        self.servers = []
        self.conns = []
        self.players = []

    def server(self, args, options=b""):
        s = Server(args, options)
        self.servers.append(s)
        return s

    def conn(self, server, handshake=None, **kwargs):
        c = Conn(server.port, handshake, **kwargs)
        self.conns.append(c)
        return c

    def player(self, conn, **kwargs):
        p = Player(conn, **kwargs)
        self.players.append(p)
        return p

    def until(self, condition, limit, step=0.005):
        def check():
            for c in self.conns:
                c.pump()
            for p in self.players:
                p.react()
            return condition()
        return wait_for(check, limit, step)

    def close(self):
        for c in self.conns:
            c.close()
        for s in self.servers:
            s.stop()


def report(number, title, outcome, details=()):
    print("%d. %s -> %s" % (number, title, outcome))
    for line in details:
        print("     " + line)
    sys.stdout.flush()


# --- 1 ---------------------------------------------------------------------------------------

def takeover(a):
    server = a.server(["--levels", "1-1", "--questions", "3"] + CPUS)
    watch = a.conn(server, b"CC/watch/1.65")
    kibo = a.player(a.conn(server, b"CG/kibo/1.65"))
    if not a.until(lambda: kibo.answers >= 1 and kibo.questions >= 2, 60):
        return "could not play the first question", []
    slot = kibo.slot
    kibo.peer.close()
    a.conns.remove(kibo.peer)
    a.players.remove(kibo)
    dropped = a.until(lambda: watch.has(b"DCkibo"), 20)

    def answer_of(conn):
        a.until(lambda: conn.has(b"HE") or conn.has(b"YI") or conn.closed, 20)
        got = "/".join(c.decode() for c in conn.codes())
        return got or ("closed" if conn.closed else "nothing")
    taker = a.conn(server, b"CG/kibo/1.65", source=ANOTHER_MACHINE)
    taker_got = answer_of(taker)
    poser = a.conn(server, b"CC/kibo/1.65", source=ANOTHER_MACHINE)
    poser_got = answer_of(poser)
    back = a.player(a.conn(server, b"CG/kibo/1.65"))
    a.until(lambda: back.peer.has(b"YI") or back.peer.closed, 20)
    back_got = [m.decode("cp932", "replace") for _, m in back.peer.messages
                if m[:2] in (b"RC", b"YI", b"HE")]
    finished = a.until(lambda: back.peer.has(b"YR") or back.peer.closed, 120)
    refused = taker.has(b"HE") and not taker.has(b"YI")
    return ("HE (refused)" if refused else "taken" if taker.has(b"YI") else "?") + \
        ", chat window from there: " + ("HE (refused)" if poser.has(b"HE") else "accepted"), [
        "drop seen by the chat (DCkibo): %s; game window from 127.0.0.2 got: %s"
        % ("yes" if dropped else "no", taker_got),
        "chat window 'kibo' from 127.0.0.2 got: %s" % poser_got,
        "log: %s" % "; ".join(line for line in server.out().splitlines()
                              if "接続元(" in line)[:300],
        "kibo from 127.0.0.1 again: %s (slot was %s); played on to its results (YR): %s"
        % (", ".join(back_got), slot, "yes" if finished and back.peer.has(b"YR") else "no"),
    ]


# --- 2 ---------------------------------------------------------------------------------------

def forged_lines(a):
    server = a.server([])
    alice = a.conn(server, b"CC/alice/1.65")
    mal = a.conn(server, b"CC/mal/1.65")
    a.until(lambda: alice.has(cp932("M:malが接続しました。")), 10)
    forged = "***kiboの参加登録解除がServerから指示されました。"
    mal.send(cp932("M:mal ： hello\r\nM:" + forged + "\r\n" + forged))
    a.until(lambda: any(m.startswith(cp932("M:mal ： hello")) for _, m in alice.messages), 10)
    relayed = [m for _, m in alice.messages if m.startswith(cp932("M:mal ： hello"))]
    details = ["mal sent 'M:mal ： hello\\r\\nM:%s\\r\\n%s'" % (forged, forged),
               "alice got:  " + (shown(relayed[0]) if relayed else "nothing")]
    broken = bool(relayed) and (b"\r" in relayed[0] or b"\n" in relayed[0])

    # At most 150 characters of text.
    for length in (150, 151):
        mal.send(cp932("M:mal ： " + str(length) + "あ" * (length - len(str(length)))))
    a.until(lambda: any(m.startswith(cp932("M:mal ： 150")) for _, m in alice.messages), 10)
    long_ok = a.until(lambda: any(m.startswith(cp932("M:mal ： 151"))
                                  for _, m in alice.messages), 1)
    details.append("a line of 150 characters relayed: %s; of 151: %s" % (
        "yes" if any(m.startswith(cp932("M:mal ： 150")) for _, m in alice.messages)
        else "no", "yes" if long_ok else "no"))

    # A name is matched as the start of the line only: a window named "*"
    # speaks lines that begin as the server's own announcements begin.
    star = a.conn(server, b"CC/*/1.65")
    a.until(lambda: alice.has(cp932("M:*が接続しました。")), 10)
    star.send(cp932("M:" + forged))
    star_ok = a.until(lambda: alice.has(cp932("M:" + forged)), 3)
    details.append("window named '*' sent 'M:%s' -> alice got it verbatim: %s"
                   % (forged, "yes" if star_ok else "no"))
    # ... and a window named "ki" speaks as the player "kibo".
    ki = a.conn(server, b"CC/ki/1.65")
    a.until(lambda: alice.has(cp932("M:kiが接続しました。")), 10)
    ki.send(cp932("M:kibo ： I give up, bye"))
    ki_ok = a.until(lambda: alice.has(cp932("M:kibo ： I give up")), 3)
    details.append("window named 'ki' sent 'M:kibo ： I give up, bye' -> relayed: %s"
                   % ("yes" if ki_ok else "no"))
    # Line breaks in a name come back in the join announcement.
    name = "eve\r\n" + forged + "\r\n"
    eve = a.conn(server, b"CC/" + cp932(name) + b"/1.65")
    eve_ok = a.until(lambda: alice.has(cp932("M:eve")), 5)
    joined = [m for _, m in alice.messages if m.startswith(cp932("M:eve"))]
    details.append("window named %r joins -> alice got: %s"
                   % (name, shown(joined[0]) if joined else "nothing"))
    details.append("server log: a line that is just '%s': %s"
                   % (forged, "yes" if forged in server.out().splitlines() else "no"))
    del eve_ok, eve, star, ki
    return ("line breaks relayed (FORGERY POSSIBLE)" if broken else
            "line breaks became blanks; one line") + \
        ("; forged announcement via a name: yes" if star_ok or ki_ok or
         (joined and b"\r\n" in joined[0]) else ""), details


# --- 3 ---------------------------------------------------------------------------------------

def registering_again(a):
    server = a.server(["--levels", "1-1", "--questions", "1"])
    first = a.conn(server, b"CG/a/1.65`CG/b/1.65`CG/c/1.65`CG/d/1.65")
    a.until(lambda: first.has(b"YI") or first.closed, 10)
    slot_a = int(first.first(b"YI")[1][2:]) if first.has(b"YI") else 0
    # A game window's leave line is logged when it is relayed: once it is, the
    # handshakes sent before it have all been handled.
    first.send(cp932("M:aは退出しました。"))
    a.until(lambda: "aは退出しました。" in server.out(), 10)
    places_one_write = server.places()
    second = a.conn(server, b"CG/e/1.65")
    a.until(lambda: second.has(b"YI") or second.closed, 10)
    slot_e = int(second.first(b"YI")[1][2:]) if second.has(b"YI") else 1
    for handshake in (b"CG/f/1.65", b"CG/g/1.65", b"CG/h/1.65"):
        second.send(handshake)
    second.send(b"CC/x/1.65")
    second.send(cp932("M:eは退出しました。"))
    a.until(lambda: "eは退出しました。" in server.out(), 10)
    places = server.places()
    yis = first.codes().count(b"YI") + second.codes().count(b"YI")
    started = first.has(b"WS") or second.has(b"WS")
    return "%d place(s) for 4 handshakes in one write: %s" % (len(places_one_write),
                                                             places_one_write), [
        "four handshakes one write each on another connection, then CC/x/1.65: places now %s"
        % places,
        "YI messages: %d, game started (WS): %s, still connected: %s"
        % (yis, "yes" if started else "no",
           "yes" if not (first.closed or second.closed) else "no"),
        "log: %d line(s) 'は登録済みのため'" % server.out().count("は登録済みのため"),
    ]


# --- 4 ---------------------------------------------------------------------------------------

def silent_player(a):
    server = a.server(["--levels", "1-1", "--questions", "1", "--cpu", "達人", "--cpu", "つよい"])
    watch = a.conn(server, b"CC/watch/1.65")
    eager = a.player(a.conn(server, b"CG/eager/1.65"))
    mute = a.conn(server, b"CG/mute/1.65")
    if not a.until(lambda: eager.peer.has(b"WS") and mute.has(b"WS"), 20):
        return "no WS", []
    # The server waits for mute as long as anybody lets it: still no game
    # once eager has said it is ready and the server has seen it.
    a.until(lambda: "%d:Ready!" % eager.slot in server.out(), 5)
    before = eager.peer.has(b"GS")
    forced_at = time.monotonic()
    server.command("force")
    started = a.until(lambda: eager.peer.has(b"GS"), 20)
    gs_after = (eager.peer.first(b"GS")[0] - forced_at) * 1000 if started else float("nan")
    mute_closed = a.until(lambda: mute.closed, 10)
    dropped = watch.has(b"DCmute")
    finished = a.until(lambda: eager.peer.has(b"YR") or eager.peer.closed, 60)
    return "game started (GS seen): %s" % ("yes" if started else "no"), [
        "GS before force: %s; GS %.0f ms after force; mute's connection closed: %s, "
        "chat told (DCmute): %s" % ("yes" if before else "no", gs_after,
                                    "yes" if mute_closed else "no", "yes" if dropped else "no"),
        "eager played on to its results (YR): %s; server messages: %s"
        % ("yes" if finished and eager.peer.has(b"YR") else "no",
           " | ".join(l for l in server.err().splitlines() if l.startswith(("question", "force")))),
    ]


# --- 5 ---------------------------------------------------------------------------------------

def idle_connections(a):
    server = a.server([])
    idle = []
    for _ in range(19):
        idle.append(a.conn(server))
    opened = time.monotonic()
    # The table is full: one more connection is turned away at once.
    early = a.conn(server, b"CG/early/1.65")
    a.until(lambda: early.closed or early.has(b"YI"), 10)
    all_closed = a.until(lambda: all(c.closed for c in idle), 30)
    times = [c.closed_at - opened for c in idle if c.closed_at]
    late_started = time.monotonic()
    late = a.conn(server, b"CG/late/1.65")
    got = a.until(lambda: late.has(b"YI") or late.closed, 10)
    answer = late.first(b"YI")
    return "closed after %s s; a player then gets %s" % (
        "%.1f-%.1f" % (min(times), max(times)) if times else "?",
        answer[1].decode() if answer else ("nothing" if not got else "closed")), [
        "all 19 closed: %s; a player while they held the table: %s"
        % ("yes" if all_closed else "no (%d of 19)" % len(times),
           "YI" if early.has(b"YI") else "turned away (closed)" if early.closed else "nothing"),
        "the late player's YI came %.0f ms after connecting; log: %d x '参加登録がないまま'"
        % ((answer[0] - late_started) * 1000 if answer else float("nan"),
           server.out().count("参加登録がないまま")),
    ]


# --- 6 ---------------------------------------------------------------------------------------

def never_reads(a):
    server = a.server(["--levels", "1-1", "--questions", "5"] + CPUS)
    sleepy = a.conn(server, b"CC/sleepy/1.65", rcvbuf=4096, reads=False)
    watch = a.conn(server, b"CC/watch/1.65")
    kibo = a.player(a.conn(server, b"CG/kibo/1.65"))
    a.until(lambda: kibo.peer.has(b"GS"), 30)
    details = []

    def flood(names, seconds, stop=lambda: False):
        """Each window sends five lines at once, then five a second; returns
        (lines sent per window, seconds, peak RSS)."""
        windows = [a.conn(server, b"CC/" + n + b"/1.65") for n in names]
        a.until(lambda: all(watch.has(cp932("M:") + n + cp932("が接続しました。"))
                            for n in names), 20)
        text = cp932(" ： " + "あ" * 150)
        sent = [0]
        peak = [server.rss_mib()]
        start = time.monotonic()

        def step():
            due = 5 + int((time.monotonic() - start) / 0.2)
            while sent[0] < due:
                for n, w in zip(names, windows):
                    w.send(b"M:" + n + text)
                sent[0] += 1
            peak[0] = max(peak[0], server.rss_mib())
            return stop() or time.monotonic() - start > seconds
        a.until(step, seconds + 5, 0.01)
        return sent[0], time.monotonic() - start, peak[0]

    # Names as the chat program makes them: the kernel takes it all for long.
    before = server.rss_mib()
    names = [b"w%02d" % i for i in range(15)]
    lines, seconds, peak = flood(names, 15)
    row = tcp_row(server.port, sleepy.local_port)
    details.append("15 windows with short names, 150-character lines at the allowed rate for "
                   "%.0f s: %d lines each; the server's kernel queue toward sleepy %.0f KiB "
                   "(%.1f KiB/s); RSS %.1f -> %.1f MiB" % (
                       seconds, lines, row[1] / 1024 if row else float("nan"),
                       row[1] / 1024 / seconds if row else float("nan"), before, peak))
    for w in a.conns[-15:]:
        w.close()
    del a.conns[-15:]
    # Long names make long lines: 6 windows named with 16,000 bytes each.
    cut = []

    def sleepy_gone():
        r = tcp_row(server.port, sleepy.local_port)
        if not cut and (r is None or r[0] != "01"):
            cut.append((time.monotonic(), r))
        return bool(cut)
    before_long = server.rss_mib()
    long_names = [b"loud%d" % i + b"x" * 16000 for i in range(6)]
    started = time.monotonic()
    lines, seconds, peak = flood(long_names, 60, sleepy_gone)
    after = server.rss_mib()
    marker = cp932("M:watch ： still here")
    watch.send(marker)
    chat_on = a.until(lambda: watch.has(marker), 10)
    finished = a.until(lambda: kibo.peer.has(b"YR") or kibo.peer.closed, 180)
    end = server.rss_mib()
    if cut:
        row = cut[0][1]
        details.append("6 windows with 16,000-byte names: sleepy cut off %.1f s into the flood "
                       "(%d lines each); server's end then %s with %.0f KiB still in the "
                       "kernel" % (cut[0][0] - started, lines,
                                   "gone" if row is None else "in TCP state %s" % row[0],
                                   row[1] / 1024 if row else 0))
    details.append("RSS %.1f MiB before, %.1f MiB at most, %.1f MiB after the flood, %.1f MiB "
                   "at the results; chat relayed after the cut: %s; player reached YR: %s; "
                   "server alive: %s" % (before_long, peak, after, end,
                                         "yes" if chat_on else "no",
                                         "yes" if finished and kibo.peer.has(b"YR") else "no",
                                         "yes" if server.alive() else "no"))
    return "RSS %.1f -> %.1f MiB (peak %.1f), sleepy cut off: %s" % (
        before, end, max(peak, before), "yes" if cut else "no"), details


# --- 7 ---------------------------------------------------------------------------------------

def chat_flood(a):
    server = a.server([])
    watch = a.conn(server, b"CC/watch/1.65")
    pinger = a.player(a.conn(server, b"CG/p/1.65"))
    a.until(lambda: pinger.slot is not None, 10)
    loud = a.conn(server, b"CC/loud/1.65")
    a.until(lambda: watch.has(cp932("M:loudが接続しました。")), 10)

    def ping_once():
        """(operator to PG in ms, the server's own figure in ms)"""
        logged = server.out().count("Ping応答")
        seen = pinger.peer.codes().count(b"PG")
        t0 = time.monotonic()
        server.command("ping")
        if not a.until(lambda: pinger.peer.codes().count(b"PG") > seen, 60, 0.0002):
            return None
        t1 = [t for t, m in pinger.peer.messages if m[:2] == b"PG"][seen]
        a.until(lambda: server.out().count("Ping応答") > logged, 30, 0.0002)
        figures = re.findall(r"Ping応答（p）: (\d+) milliseconds", server.out())
        return (t1 - t0) * 1000, int(figures[-1]) if figures else float("nan")

    quiet = [p for p in (ping_once() for _ in range(5)) if p]
    line = cp932("M:loud ： " + "あ" * 150)
    count = 20000
    log_before = server.out_lines()
    pings_before = server.out().count("Ping応答")
    rss_before = server.rss_mib()
    done = []

    def send_all():
        loud.send_raw(b"".join(b"`" + line + b"`" for _ in range(count)))
        done.append(time.monotonic())
    started = time.monotonic()
    sender = threading.Thread(target=send_all)
    sender.start()
    during = []

    def consumed():
        r = tcp_row(server.port, loud.local_port)
        return done and r is not None and r[2] == 0

    while not consumed() and time.monotonic() - started < 120:
        p = ping_once()
        if p:
            during.append(p)
    sender.join(60)
    took = time.monotonic() - started
    during.append(ping_once() or (float("nan"), float("nan")))
    relayed = sum(1 for _, m in watch.messages if m.startswith(cp932("M:loud ： ")))

    def figures(pings):
        if not pings:
            return "none"
        op = [p[0] for p in pings]
        rt = [p[1] for p in pings]
        return "operator->PG median %.1f max %.1f ms; logged round trip median %g max %g ms " \
               "(%d pings)" % (statistics.median(op), max(op), statistics.median(rt), max(rt),
                               len(pings))
    return "%d of %d lines relayed; worst ping during the flood %.0f ms (quiet %.0f ms)" % (
        relayed, count, max(p[0] for p in during) if during else float("nan"),
        max(p[0] for p in quiet) if quiet else float("nan")), [
        "quiet:  " + figures(quiet),
        "flood:  " + figures(during),
        "the server took %.2f s to read the %.1f MiB; log lines written %d besides the pings' "
        "(refusals: %d); RSS %.1f -> %.1f MiB"
        % (took, count * (len(line) + 2) / 1048576,
           server.out_lines() - log_before - (server.out().count("Ping応答") - pings_before),
           len(re.findall("中継しません|記録を省きました", server.out())),
           rss_before, server.rss_mib()),
    ]


# --- 8 ---------------------------------------------------------------------------------------

def refusals(a):
    count = 200000
    results = []
    written = []
    server = a.server([])
    player = a.player(a.conn(server, b"CG/p/1.65"))
    a.until(lambda: player.slot is not None, 10)
    slot = player.slot

    def run(label, conn, message, marker_message, marker_seen):
        """Sends count messages and a marker in one go; the marker's own log
        line is not counted."""
        out0, err0, rss0 = server.out_lines(), server.err_lines(), server.rss_mib()
        t0 = time.monotonic()
        conn.send_raw(b"".join(b"`" + message + b"`" for _ in range(count)) +
                      b"`" + marker_message + b"`")
        handled = a.until(marker_seen, 120)
        written.append(server.out_lines() - out0 - 1)
        results.append("%-44s %s in %.1f s; log lines %d, stderr lines %d; "
                       "RSS %.1f -> %.1f MiB"
                       % (label, "handled" if handled else "NOT handled",
                          time.monotonic() - t0, written[-1],
                          server.err_lines() - err0, rss0, server.rss_mib()))

    # The player's leave line marks the end of each burst: it is logged when
    # relayed, after everything the connection sent before it.
    leave = cp932("M:pは退出しました。")
    leaves = lambda: server.out().count("pは退出しました。")  # noqa: E731
    for label, message in (("'A:x' from a player, no game:", b"A:x"),
                           ("'CG/z/1.65' on a registered connection:", b"CG/z/1.65"),
                           ("'RP3' (nobody's place 3) from a player:", b"RP3"),
                           ("'RP<own place>' unasked, from a player:", b"RP%d" % slot)):
        n = leaves()
        run(label, player.peer, message, leave, lambda: leaves() > n)
    for label, message, name in (("'QO' from an unregistered connection:", b"QO", "q"),
                                 ("'M:x ： hi' from an unregistered conn.:", cp932("M:x ： hi"), "m"),
                                 ("'RP3' from an unregistered connection:", b"RP3", "r")):
        stranger = a.conn(server)
        run(label, stranger, message, b"CC/" + name.encode() + b"/1.65",
            lambda: "%sが接続しました。" % name in server.out())
    # The count of the refusals left out is written with the next refusal
    # logged, a second or more later.
    omitted_before = server.out().count("件の記録を省きました")
    quiet_from = time.monotonic()
    a.until(lambda: time.monotonic() - quiet_from > 1.2, 5)
    n = leaves()
    player.peer.send(b"A:x")
    player.peer.send(leave)
    a.until(lambda: leaves() > n, 10)
    omitted = re.findall(r"メッセージ(\d+)件の記録を省きました", server.out())
    results.append("'件の記録を省きました' lines right after the floods: %d; after a quiet second "
                   "and one more refusal: %d, counting %s"
                   % (omitted_before, len(omitted), ", ".join(omitted) or "-"))

    # One connection, one write of 32 MiB of the shortest message there is.
    peak = [server.rss_mib()]
    sampling = [True]

    def sample():
        while sampling[0]:
            peak[0] = max(peak[0], server.rss_mib())
            time.sleep(0.002)
    sampler = threading.Thread(target=sample)
    sampler.start()
    rss0 = server.rss_mib()
    big = a.conn(server)
    t0 = time.monotonic()
    big.send_raw(b"`QO`" * (32 * 262144) + b"`CC/big/1.65`")
    handled = a.until(lambda: "bigが接続しました。" in server.out() or not server.alive(), 120)
    sampling[0] = False
    sampler.join()
    results.append("8,388,608 x 'QO' (32 MiB, one write, unregistered): %s in %.1f s; "
                   "RSS %.1f MiB before, %.1f MiB at most, %.1f MiB after"
                   % ("handled" if handled else "NOT handled", time.monotonic() - t0, rss0,
                      peak[0], server.rss_mib()))
    results.append("server alive: %s" % ("yes" if server.alive() else "no"))
    return "%d messages x %d kinds -> %d log lines in all (%d of them for unasked ping replies)" % (
        count, len(written), sum(written), written[3]), results


ATTACKS = [
    (1, "takeover of a dropped player's place from another address", takeover),
    (2, "chat line with \\r\\n and a forged announcement", forged_lines),
    (3, "one socket registering four times; CC on a game connection", registering_again),
    (4, "player never pressing a key at the start, then operator 'force'", silent_player),
    (5, "19 idle connections that never handshake", idle_connections),
    (6, "a chat window that never reads while others flood", never_reads),
    (7, "chat flood of 20,000 lines from one window", chat_flood),
    (8, "200,000 refused messages", refusals),
]


def main():
    global DIST
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dist", default=os.path.join(os.path.dirname(__file__), "..",
                                                       "build", "dist"))
    parser.add_argument("--only", help="attack numbers to run, e.g. 1,6")
    args = parser.parse_args()
    DIST = os.path.abspath(args.dist)
    only = {int(n) for n in args.only.split(",")} if args.only else None
    for number, title, attack in ATTACKS:
        if only and number not in only:
            continue
        a = Attack()
        started = time.monotonic()
        try:
            outcome, details = attack(a)
        except ServerFailed as e:
            print("%d. %s -> the server could not be started:\n%s" % (number, title, e))
            a.close()
            return 1
        except Exception as e:  # a report goes on with the next attack
            outcome, details = "the attack itself failed: %r" % e, []
        for s in a.servers:
            if not s.alive():
                details = list(details) + ["THE SERVER ENDED (exit %s): %s"
                                           % (s.proc.returncode, s.err()[-300:])]
        a.close()
        report(number, title, outcome,
               list(details) + ["(%.1f s)" % (time.monotonic() - started)])
    return 0


if __name__ == "__main__":
    sys.exit(main())
