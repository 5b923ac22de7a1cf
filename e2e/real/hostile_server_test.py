#!/usr/bin/env python3
"""The real game window and the real chat window against a server that does
not play by the rules: numbers no game produces, results that never end, line
breaks by the ten thousand, and logs that would fill the disk. Each program
runs under an Xvfb of its own; the server is a script on a loopback port.

What a case measures (resident memory before and at its peak, ping round
trips) goes to standard error. Every wait waits for its condition, with a
generous deadline.

    python3 e2e/real/hostile_server_test.py --dist build/dist [unittest args]
"""

import os
import select
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import real_programs_test  # noqa: E402
from rawpeers import ScriptedServer, cp932, rss_kib, wait_for  # noqa: E402
from real_programs_test import GameWindowTest, OnXvfb, Process, Wire  # noqa: E402

# How far a program's memory may grow over its start in these cases. Without
# their limits, the game window grew by 330 MiB in 30 s of results and the chat
# by 310 MiB of line breaks.
GROWTH_KIB = 150 * 1024


def check_growth(test, before, peak):
    """Fails when the memory grew past the bound. Not under the sanitizers: their
    shadow memory and the quarantine of freed blocks make the figure meaningless."""
    if not os.environ.get("NUMORA_SANITIZED"):
        test.assertLess(peak - before, GROWTH_KIB)
# A game window answers a ping within this, the fanfare (3 s) included.
PING_LIMIT = 20


class Connection:
    """One program's connection to the scripted server: what it sent, with
    arrival times, and a send that keeps reading while the program's buffers
    are full."""

    def __init__(self, sock):
        self.sock = sock
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.setblocking(False)
        self.wire = Wire()
        self.messages = []  # (time, bytes)
        self.closed = False
        self.pings = []  # when each "PG" went

    def pump(self):
        while not self.closed:
            try:
                data = self.sock.recv(65536)
            except BlockingIOError:
                return
            except ConnectionError:
                data = b""
            if not data:
                self.closed = True
                return
            now = time.monotonic()
            self.messages.extend((now, m) for m in self.wire.feed(data))

    def send(self, data, limit=30, meanwhile=lambda: None):
        """Sends all of data; False when the program closed the connection
        first. A program that takes nothing for `limit` seconds fails the test.
        meanwhile() runs whenever the program's buffers are full."""
        view = memoryview(data)
        deadline = time.monotonic() + limit
        while view:
            self.pump()
            if self.closed:
                return False
            try:
                sent = self.sock.send(view)
            except BlockingIOError:
                sent = 0
            except ConnectionError:
                self.closed = True
                return False
            if sent:
                view = view[sent:]
                deadline = time.monotonic() + limit
                continue
            meanwhile()
            if time.monotonic() > deadline:
                raise AssertionError("the program took nothing for %d s" % limit)
            select.select([self.sock], [self.sock], [], 0.05)
        return True

    def ping(self):
        self.pings.append(time.monotonic())
        return self.send(b"`PG`")

    def replies(self, code=b"RP"):
        return [t for t, m in self.messages if m.startswith(code)]

    def ping_delays(self):
        return [r - p for p, r in zip(self.pings, self.replies())]

    def received(self, message):
        self.pump()
        return any(m == message for _, m in self.messages)

    def first_message(self):
        return self.messages[0][1] if self.messages else None


def mib(kib):
    return kib / 1024


def window_picture(display, window, target="info:", what=""):
    return subprocess.run("xwd -silent -id %s | convert xwd:- %s '%s'" % (window, what, target),
                          shell=True, capture_output=True, text=True, timeout=30,
                          env=dict(os.environ, DISPLAY=display.name)).stdout


def painted(display, window):
    """True once a window shows more than black, as a picture of it should."""
    try:
        return float(window_picture(display, window, what="-format '%[fx:maxima]'")) > 0
    except ValueError:
        return False


class WithScriptedServer:
    """A test whose programs connect to a scripted server."""

    def setUp(self):
        super().setUp()
        self.server = ScriptedServer(self.port, Connection)

    def tearDown(self):
        self.server.close()
        super().tearDown()

    def report(self, text):
        print("\n  " + text, file=sys.stderr)


class GameWindowAgainstHostileServerTest(WithScriptedServer, GameWindowTest):

    def join(self, name="e2e", chat=False):
        """The client connected and given place 0 of a game of two."""
        client = self.start_client(name, chat=chat)
        game = self.server.by_handshake(b"CG/")
        self.assertEqual(game.messages[0][1], b"CG/%s/1.65" % name.encode())
        self.window = self.display.window("Numora")
        game.send(b"`YI0`PI0 " + name.encode() + b"`PI1 cpu`PN2`")
        return client, game

    def answered(self, game, limit=PING_LIMIT):
        """Pings the client and waits for its reply; the time it took."""
        replies = len(game.replies())
        game.ping()
        self.assertTrue(wait_for(lambda: game.pump() or len(game.replies()) > replies, limit),
                        "no reply to a ping within %d s" % limit)
        return game.replies()[-1] - game.pings[-1]

    def open_chart(self, client):
        """Opens "グラフ" from the window's menu; the time it took to show."""
        start = time.monotonic()
        windows = len(self.client_windows(client))
        self.display.xdotool("windowfocus", "--sync", self.window)
        geometry = dict(line.split("=") for line in
                        self.display.xdotool("getwindowgeometry", "--shell",
                                             self.window).split())
        # A right click in the ranking's area, then the menu's "グラフ(&G)".
        x = int(geometry["X"]) + int(geometry["WIDTH"]) // 2
        y = int(geometry["Y"]) + int(geometry["HEIGHT"]) * 3 // 4
        # One command: a --sync move to where the pointer already is waits for ever.
        self.display.xdotool("mousemove", str(x), str(y), "click", "3")
        # The menu is a window of its own.
        self.assertTrue(wait_for(lambda: len(self.client_windows(client)) > windows, 20),
                        "no menu")
        self.display.xdotool("key", "g")
        chart = self.display.window("グラフ", 30)
        return chart, time.monotonic() - start

    def client_windows(self, client):
        return self.display.xdotool("search", "--onlyvisible", "--pid", str(client.proc.pid),
                                    check=False).split()

    def test_pings_are_answered_behind_an_error_box(self):
        """A message that opens an error box must not stop the window reading
        its connection: the box stays open, and every ping is answered."""
        client, game = self.join()
        self.answered(game)
        windows = len(self.client_windows(client))
        game.send(b"`PA9`")
        self.assertTrue(wait_for(lambda: len(self.client_windows(client)) > windows, 20),
                        "no box")
        for _ in range(3):
            self.answered(game)
        # A second box waits behind the first; the reading goes on all the same.
        game.send(b"`YI99`")
        for _ in range(3):
            self.answered(game)
        self.assertTrue(client.running())

    def test_numbers_no_game_produces_draw_the_chart_at_once(self):
        client, game = self.join()
        before = rss_kib(client.proc.pid)
        cases = [
            ("question number at the int's end", b"`QT0,1,2147483647`L:1`G1100`G20`GF`"),
            ("lowest score", b"`PN2`QT0,1,3`L:1`G1-2147483648`G22147483647`GF`"),
        ]
        figures = []
        for case, stream in cases:
            with self.subTest(case):
                game.send(stream)
                # The reply comes once the results and their fanfare are through.
                after_results = self.answered(game)
                chart, shown = self.open_chart(client)
                self.assertLess(shown, 30)
                with_chart = self.answered(game)
                self.shot("chart-%s.png" % case.replace(" ", "-").replace("'", ""))
                self.display.keys(chart, "Escape")
                self.assertTrue(wait_for(lambda: not self.display.windows("グラフ"), 20))
                figures.append("%s: chart shown after %.2f s, ping %.2f s after the results "
                               "(fanfare included), %.3f s with the chart open"
                               % (case, shown, after_results, with_chart))
        self.assertTrue(client.running(), client.output())
        peak = rss_kib(client.proc.pid)
        self.report("; ".join(figures) + "; client RSS %.1f -> %.1f MiB"
                    % (mib(before), mib(peak)))
        check_growth(self, before, peak)

    def test_results_again_and_again_are_held_only_so_far(self):
        # "GF" after every 200 lines of a kilobyte: the fanfare of the first
        # plays, and what comes meanwhile is kept up to its limit; past it the
        # connection counts as lost.
        client, game = self.join()
        first = self.answered(game)
        earlier = len(game.pings)
        before = peak = rss_kib(client.proc.pid)
        line = cp932("1D[ cpu ](正解: 1 問 /平均: 2.5 秒)") + b"x" * 960
        batch = b"".join(b"`" + line for _ in range(200)) + b"`GF`PG`"
        start = time.monotonic()
        batches = 0

        def sample():
            nonlocal peak
            peak = max(peak, rss_kib(client.proc.pid))
        while time.monotonic() - start < 20 and not game.closed:
            if game.send(batch, meanwhile=sample):
                game.pings.append(time.monotonic())
                batches += 1
            sample()
        flooded = time.monotonic() - start
        answered = game.ping_delays()[earlier:]
        if game.closed:
            # The intended end past the limit: the connection counts as lost.
            # The window tries to get back in (the script lets nobody in) for
            # 30 s, then says so in a box over the game window, whose OK brings
            # the connect dialog back.
            limit = 30 + 5 + 30
            self.assertTrue(wait_for(lambda: len(self.display.windows("Numora")) >= 2, limit),
                            client.output())
            sample()
            if self.shots:
                box = [w for w in self.display.windows("Numora") if w != self.window][0]
                wait_for(lambda: painted(self.display, box), 10, 0.2)
                self.shot("results-flood-lost.png")
                window_picture(self.display, box, os.path.join(self.shots, "results-flood-box.png"))
            boxed = rss_kib(client.proc.pid)
            for window in self.display.windows("Numora"):
                if window != self.window:
                    self.display.keys(window, "Return")
            self.display.window("通信設定", 30)
            self.assertTrue(client.running(), client.output())
            outcome = ("connection lost after %d batches in %.1f s; RSS %.1f MiB with the box up"
                       % (batches, flooded, mib(boxed)))
        else:
            # Every ping of the flood answered.
            self.assertTrue(wait_for(lambda: game.pump() or
                                     len(game.replies()) >= len(game.pings), PING_LIMIT),
                            (len(game.pings), len(game.replies())))
            answered = game.ping_delays()[earlier:]
            self.assertLess(max(answered), PING_LIMIT)
            outcome = "still connected after %d batches in %.1f s" % (batches, flooded)
        self.report("results flood: %s; client RSS %.1f MiB before, %.1f MiB at most; ping %.3f s "
                    "before the flood, %d answered during it%s"
                    % (outcome, mib(before), mib(peak), first, len(answered),
                       (" (at most %.2f s)" % max(answered)) if answered else ""))
        check_growth(self, before, peak)

    def test_the_logs_a_server_turns_on_stop_at_their_limit(self):
        client, game = self.join(chat=True)
        chat = self.server.by_handshake(b"CC/")
        folder = self.client_dir

        def logs(suffix):
            return sorted(n for n in os.listdir(folder) if n.endswith(suffix))

        # A name that is no CP932 text makes no file, neither for the game
        # window nor for the chat; the next valid name shows that it was read.
        bad = b"\x81\x20bad\xff"
        game.send(b"`DF" + bad + b"`PA1`DFok`PA1`")
        chat.send(b"`DF" + bad + b"`M:x`DFok`M:y`")
        self.assertTrue(wait_for(lambda: logs("_game.txt") and logs("_chat.txt"), 30),
                        os.listdir(folder))
        self.assertEqual(logs("_game.txt"), ["ok_game.txt"])
        self.assertEqual(logs("_chat.txt"), ["ok_chat.txt"])

        # 300 messages of 65 KB: twice what the log takes.
        game.send(b"`DFbig`")
        piece = b"`ZZ" + b"y" * 65000
        limit = 10 * 1024 * 1024
        path = os.path.join(folder, "big_game.txt")
        for _ in range(300):
            game.send(piece)
        self.answered(game, 60)
        size = os.path.getsize(path)
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
        closing = b"*** log stopped: it reached its size limit ***"
        self.assertLessEqual(size, limit)
        self.assertGreater(size, limit - 70000)
        self.assertEqual(lines[-2:], [closing, b""])
        self.assertEqual(lines.count(closing), 1)
        # Nothing more goes in.
        game.send(b"`ZZmore`")
        self.answered(game)
        self.assertEqual(os.path.getsize(path), size)
        self.assertEqual(logs("_game.txt"), ["big_game.txt", "ok_game.txt"])
        self.report("game log: %d bytes after %d messages of 65,000 bytes, closing line last"
                    % (size, 300))
        self.assertTrue(client.running())


class ChatAgainstHostileServerTest(WithScriptedServer, OnXvfb):

    def start_chat(self, name="e2e"):
        cwd = self.folder("chat")
        with open(os.path.join(cwd, "data.tmp"), "wb") as f:
            f.write(name.encode() + b"\n127.0.0.1\n")
        chat = Process([os.path.join(real_programs_test.DIST, "chat")], cwd, self.env,
                       name="chat")
        self.processes.append(chat)
        connection = self.server.by_handshake(b"CC/")
        self.assertEqual(connection.messages[0][1], b"CC/%s/1.65" % name.encode())
        window = self.display.window("チャットウィンドウ")
        return chat, connection, window

    def says(self, window, connection, text):
        """Types a line in the chat and sends it; the time until the server has it."""
        start = time.monotonic()
        self.display.xdotool("windowfocus", "--sync", window)
        self.display.xdotool("type", "--delay", "20", text)
        self.display.xdotool("key", "Return")
        said = cp932("M:e2e ： ") + text.encode()
        self.assertTrue(wait_for(lambda: connection.received(said), 60),
                        connection.messages[-5:])
        return time.monotonic() - start

    def test_line_breaks_and_a_flood_of_lines_keep_the_chat_small_and_working(self):
        # Each text of line breaks fills the whole box anew: as much work for
        # the chat as a thousand short lines.
        texts, short_lines = 40, 30000
        chat, connection, window = self.start_chat()
        # The chat's log says how far it has got with what it received.
        connection.send(b"`DFflood`")
        log = os.path.join(self.folder("chat"), "flood_chat.txt")
        first = self.says(window, connection, "hello")
        before = peak = rss_kib(chat.proc.pid)

        def sample():
            nonlocal peak
            peak = max(peak, rss_kib(chat.proc.pid))

        def logged_since(offset):
            try:
                with open(log, "rb") as f:
                    f.seek(offset)
                    return f.read()
            except FileNotFoundError:
                return b""

        def reader(since):
            """Whether a line was logged after the offset since, reading on each
            call only what was logged after the last one."""
            state = {"at": since, "tail": b""}

            def logged(line):
                new = logged_since(state["at"])
                state["at"] += len(new)
                text = state["tail"] + new
                state["tail"] = text[-len(line):]
                return line in text
            return logged

        def handled(logged, last):
            # Found wherever it is: the typed line ("send:") comes after it when
            # the chat got through the flood before the typing was done.
            sample()
            return logged(b"\nreceive:" + last + b"\n")

        def flood(text, last, typed):
            """Sends text and a last line, and types a line meanwhile: the time
            the typed line took to reach the server, and the time until the
            last line was handled."""
            logged = reader(max(0, os.path.getsize(log) - 1) if os.path.exists(log) else 0)
            start = time.monotonic()
            self.assertTrue(connection.send(text + b"`" + last + b"`", meanwhile=sample),
                            "the chat went away")
            delay = self.says(window, connection, typed)
            self.assertTrue(wait_for(lambda: handled(logged, last), 90),
                            "the chat has not got to the end in 90 s; RSS %.1f MiB at most, "
                            "%.1f MiB before" % (mib(peak), mib(before)))
            return delay, time.monotonic() - start

        breaks_typed, breaks_time = flood((b"`M:" + b"\n" * 65000) * texts, b"M:end of breaks",
                                          "during breaks")
        breaks_peak = peak
        lines_since = os.path.getsize(log)
        lines_typed, lines_time = flood(
            b"".join(b"`M:cpu : line %d" % i for i in range(short_lines)), b"M:the last line",
            "during lines")
        # Every line came whole, however the chat's reading was cut.
        received = [line for line in logged_since(lines_since).split(b"\n")
                    if line.startswith(b"receive:")]
        expected = [b"receive:M:cpu : line %d" % i for i in range(short_lines)]
        expected.append(b"receive:M:the last line")
        differs = next((i for i, (got, sent) in enumerate(zip(received, expected))
                        if got != sent), min(len(received), len(expected)))
        self.assertTrue(received == expected,
                        "%d lines logged of %d sent; from line %d on: %r"
                        % (len(received), len(expected), differs, received[differs:differs + 3]))
        after = self.says(window, connection, "after")
        sample()
        self.shot_of_chat()
        self.assertTrue(chat.running(), chat.output())
        self.assertFalse(connection.closed)
        self.report("chat: RSS %.1f MiB before, %.1f MiB at most after %d texts of 65,000 line "
                    "breaks (handled in %.1f s), %.1f MiB at most after %d short lines (handled "
                    "in %.1f s); a typed line reached the server in %.2f s before, %.2f s and "
                    "%.2f s during the floods, %.2f s after"
                    % (mib(before), mib(breaks_peak), texts, breaks_time, mib(peak), short_lines,
                       lines_time, first, breaks_typed, lines_typed, after))
        check_growth(self, before, peak)

    def shot_of_chat(self):
        shots = os.environ.get("NUMORA_E2E_SHOTS")
        if shots:
            os.makedirs(shots, exist_ok=True)
            self.display.screenshot(os.path.join(shots, "chat-after-flood.png"))


if __name__ == "__main__":
    real_programs_test.main()
