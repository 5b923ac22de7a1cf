#!/usr/bin/env python3
"""The real headless server against peers that do not play by the rules: a
machine that takes up a dropped player's place, a connection that registers
again and again, and a chat window that never reads while others flood; names
longer than the client allows; and on the big screen's port, viewers that
flood pings, one machine that opens more than its share, and requests that
bend HTTP.

Each case runs its own server on a free port in a folder of its own; every
wait waits for its condition, with a generous deadline.

    python3 e2e/real/hostile_peers_test.py --dist build/dist [unittest args]
"""

import base64
import hashlib
import os
import re
import socket
import struct
import sys
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import real_programs_test  # noqa: E402
from rawpeers import Player, cp932, free_port, rss_kib, tcp_row, wait_for  # noqa: E402
from real_programs_test import RealProgramsBase  # noqa: E402

CPUS = ["--cpu", "達人", "--cpu", "つよい", "--cpu", "ふつう"]
ANOTHER_MACHINE = "127.0.0.2"


def server_side_state(server_port, peer_port):
    """The TCP state ("01" established) of the server's end of the connection
    from peer_port, or None once the server's end is gone."""
    row = tcp_row(server_port, peer_port)
    return row[0] if row else None


class HostilePeersTest(RealProgramsBase):

    def setUp(self):
        super().setUp()
        self.players = []
        self.raw_sockets = []

    def tearDown(self):
        for s in self.raw_sockets:
            s.close()
        super().tearDown()

    def player(self, peer, **kwargs):
        p = Player(peer, **kwargs)
        self.players.append(p)
        return p

    def play_until(self, condition, limit):
        """Pumps every peer and lets every player react until condition()."""
        def check():
            for p in self.players:
                p.react()
            return condition()
        return self.pump_until(check, limit)

    def operator(self, server, line):
        server.proc.stdin.write(line.encode("utf-8") + b"\n")
        server.proc.stdin.flush()

    def places(self, server):
        """The names in the four places as the operator's "players" lists them;
        an empty place is listed as *none*."""
        before = server.output().count("place 3:")
        self.operator(server, "players")
        self.assertTrue(self.pump_until(lambda: server.output().count("place 3:") > before, 15),
                        server.output()[-2000:])
        lines = re.findall(r"^place (\d): ?(.*)$", server.output(), re.M)
        return [name.strip() for _, name in lines[-4:] if name.strip() != "*none*"]

    def test_a_returning_player_only_from_its_own_machine(self):
        server = self.start_server(["--levels", "1-1", "--questions", "3"] + CPUS)
        watch = self.peer(b"CC/watch/1.65")
        kibo = self.player(self.peer(b"CG/kibo/1.65"))
        self.assertTrue(self.play_until(lambda: kibo.slot is not None and kibo.answers >= 1
                                        and kibo.questions >= 2, 60),
                        (kibo.peer.messages[-20:], server.output()[-2000:]))
        slot = kibo.slot
        self.assertEqual(kibo.count(b"GF"), 0, "the game is over before the drop")

        # The connection drops in the middle of the game; the place stays.
        kibo.peer.close()
        self.peers.remove(kibo.peer)
        self.players.remove(kibo)
        self.assertTrue(self.pump_until(lambda: watch.has(b"DCkibo"), 20), watch.messages)
        self.assertTrue(watch.has(cp932("M:kiboとの通信が切断されました。")), watch.messages)

        # Another machine asks for the place under the player's name.
        taker = self.peer(b"CG/kibo/1.65", ANOTHER_MACHINE)
        self.assertTrue(self.pump_until(lambda: taker.has(b"HE") or taker.closed, 20),
                        taker.messages)
        self.assertTrue(taker.has(b"HE"), taker.messages)
        self.assertIn("接続元(127.0.0.2)が異なるため受け付けません", server.output())

        # Nor may it speak in the chat under that name.
        poser = self.peer(b"CC/kibo/1.65", ANOTHER_MACHINE)
        self.assertTrue(self.pump_until(lambda: poser.has(b"HE") or poser.closed, 20),
                        poser.messages)
        said = [m for _, m in poser.messages]
        taken = cp932("M:kiboはすでに参加しています。")
        self.assertIn(taken, said)
        self.assertIn(b"HE", said)
        self.assertLess(said.index(taken), said.index(b"HE"))

        # The player's own machine gets the place back and plays on.
        back = self.player(self.peer(b"CG/kibo/1.65"))
        self.assertTrue(self.play_until(lambda: back.peer.has(b"YI") or back.peer.closed, 20),
                        (back.peer.messages, server.output()[-2000:]))
        codes = back.peer.codes()
        self.assertIn(b"RC", codes)
        self.assertIn(b"YI%d" % slot, [m for _, m in back.peer.messages])
        self.assertLess(codes.index(b"RC"), codes.index(b"YI"))
        self.assertTrue(self.pump_until(lambda: watch.has(cp932("M:kiboが再接続しました。")), 20),
                        watch.messages[-10:])
        self.assertTrue(self.play_until(lambda: back.peer.has(b"YR") or back.peer.closed, 120),
                        (back.peer.messages[-20:], server.output()[-3000:]))
        self.assertTrue(back.peer.has(b"YR"), back.peer.messages[-20:])

        # Neither stranger got anything of the player's.
        for stranger in (taker, poser):
            self.assertFalse(any(c in (b"YI", b"RC", b"WS", b"GS") for c in stranger.codes()),
                             stranger.messages)
        self.assertTrue(server.running(), server.output()[-2000:])

    def test_a_player_dropped_by_force_comes_back_and_plays_on(self):
        # The host forces the game on while its only human player owes an
        # answer: the CPU players go on alone, and the player, back under its
        # name, plays again from the next question to the ranking.
        server = self.start_server(["--levels", "1-1", "--questions", "4", "--seed", "5"] + CPUS)
        kibo = self.player(self.peer(b"CG/kibo/1.65"), hold=lambda: True)
        self.assertTrue(self.play_until(lambda: kibo.owes_answer, 60),
                        (kibo.peer.messages[-20:], server.output()[-2000:]))
        self.operator(server, "force")
        self.assertTrue(self.pump_until(lambda: kibo.peer.closed, 20), server.output()[-2000:])
        self.players.remove(kibo)
        # Judged without the player: the first question, and the next one too.
        self.assertTrue(self.pump_until(lambda: server.output().count("答え:") >= 2, 60),
                        server.output()[-3000:])

        back = self.player(self.peer(b"CG/kibo/1.65"))
        self.assertTrue(self.play_until(lambda: back.peer.has(b"YR") or back.peer.closed, 120),
                        (back.peer.messages[-20:], server.output()[-3000:]))
        self.assertTrue(back.peer.has(b"RC"), back.peer.messages[:20])
        self.assertGreaterEqual(back.answers, 1, back.peer.messages[-40:])
        self.assertTrue(back.peer.has(b"YR"), back.peer.messages[-20:])

    def ping_through(self, server, peer, slot, name):
        """The operator pings; the peer answers for its place, after whatever
        it sent before; the server logs the reply once it got there."""
        pings = peer.codes().count(b"PG")
        server.proc.stdin.write(b"ping\n")
        server.proc.stdin.flush()
        self.assertTrue(self.pump_until(lambda: peer.codes().count(b"PG") > pings, 20),
                        server.output()[-2000:])
        peer.send(b"RP%d" % slot)
        self.assertTrue(self.pump_until(lambda: "Ping応答（%s）" % name in server.output(), 20),
                        server.output()[-2000:])

    def test_one_connection_gets_one_place(self):
        server = self.start_server(["--levels", "1-1", "--questions", "1"])
        watch = self.peer(b"CC/watch/1.65")

        # Four handshakes in one write.
        first = self.peer(b"CG/a/1.65`CG/b/1.65`CG/c/1.65`CG/d/1.65")
        self.assertTrue(self.pump_until(lambda: first.has(b"YI") or first.closed, 20),
                        (first.messages, server.output()[-2000:]))
        slot_a = int([m for _, m in first.messages if m[:2] == b"YI"][0][2:])
        # The server handles a connection's messages in order: once the ping
        # reply is logged, the handshakes before it have all been handled.
        self.ping_through(server, first, slot_a, "a")
        self.assertIn("は登録済みのため", server.output())
        self.assertEqual(self.places(server), ["a"], server.output()[-2000:])

        # Handshakes one write each, then a chat handshake on the game connection.
        second = self.peer(b"CG/e/1.65")
        self.assertTrue(self.pump_until(lambda: second.has(b"YI") or second.closed, 20),
                        second.messages)
        slot_e = int([m for _, m in second.messages if m[:2] == b"YI"][0][2:])
        for handshake in (b"CG/f/1.65", b"CG/g/1.65", b"CC/x/1.65"):
            second.send(handshake)
        self.ping_through(server, second, slot_e, "e")
        # Still the player: its ping reply was taken as the place's own.
        self.assertEqual(sorted(self.places(server)), ["a", "e"], server.output()[-2000:])

        for peer in (first, second):
            self.assertEqual(peer.codes().count(b"YI"), 1, peer.messages)
            self.assertNotIn(b"WS", peer.codes(), peer.messages)
            self.assertFalse(peer.closed)
        self.assertFalse(watch.has(cp932("M:xが接続しました。")), watch.messages)
        for name in ("b", "c", "d", "f", "g"):
            self.assertFalse(any(m == b"PI%d %s" % (s, name.encode())
                                 for peer in (first, second) for _, m in peer.messages
                                 for s in range(4)), name)
        self.assertTrue(server.running())

    def test_a_peer_that_never_reads_is_cut_off_and_the_game_goes_on(self):
        server = self.start_server(["--levels", "1-1", "--questions", "5"] + CPUS)
        pid = server.proc.pid

        # It asks for little and takes nothing: what the server sends it piles up.
        sleepy = socket.socket()
        self.raw_sockets.append(sleepy)
        sleepy.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sleepy.connect(("127.0.0.1", self.port))
        sleepy.sendall(b"`CC/sleepy/1.65`")
        sleepy_port = sleepy.getsockname()[1]
        watch = self.peer(b"CC/watch/1.65")

        # Names are six bytes at most; a line of 150 back-quotes, each sent
        # as its escape sequence, goes out as 1,200 bytes: at the allowed
        # rate, fourteen windows fill the kernel's buffers and then the
        # server's own within seconds.
        names = [b"loud%02d" % i for i in range(14)]
        loud = [self.peer(b"CC/" + name + b"/1.65") for name in names]
        joined = [cp932("M:") + name + cp932("が接続しました。") for name in names]
        self.assertTrue(self.pump_until(lambda: all(watch.has(j) for j in joined), 20),
                        server.output()[-500:])

        cut = []

        def sleepy_cut_off():
            if not cut and server_side_state(self.port, sleepy_port) != "01":
                cut.append(time.monotonic())
            return bool(cut)

        # The player holds its first answer until sleepy is gone: the cut comes
        # in the middle of the game.
        kibo = self.player(self.peer(b"CG/kibo/1.65"), hold=lambda: not cut)
        self.assertTrue(self.play_until(lambda: kibo.peer.has(b"GS"), 30),
                        (kibo.peer.messages, server.output()[-2000:]))
        before = rss_kib(pid)
        peak = [before]
        text = cp932(" ： ") + b"\revquart" * 150
        sent = [0]
        start = time.monotonic()

        def flood():
            # Half the burst at once, then the steady rate: 5 lines a second.
            due = 5 + int((time.monotonic() - start) / 0.2)
            while sent[0] < due:
                for name, peer in zip(names, loud):
                    peer.send(b"M:" + name + text)
                sent[0] += 1
            peak[0] = max(peak[0], rss_kib(pid))
            return sleepy_cut_off()
        self.assertTrue(self.play_until(flood, 90),
                        ("sleepy still connected", server_side_state(self.port, sleepy_port),
                         sent[0], server.output()[-1000:]))
        after_cut = rss_kib(pid)
        self.assertEqual(kibo.count(b"GF"), 0, "the game ended before the cut")
        self.assertTrue(server.running(), server.output()[-2000:])

        # The chat goes on for the others.
        marker = cp932("M:watch ： still here")
        watch.send(marker)
        self.assertTrue(self.pump_until(lambda: watch.has(marker), 20), watch.messages[-5:])

        # And so does the game, to the results.
        self.assertTrue(self.play_until(lambda: kibo.peer.has(b"YR") or kibo.peer.closed, 180),
                        (kibo.peer.messages[-20:], server.output()[-3000:]))
        codes = kibo.peer.codes()
        self.assertIn(b"GF", codes)
        self.assertIn(b"YR", codes)
        self.assertLess(codes.index(b"GF"), codes.index(b"YR"))
        self.assertGreaterEqual(kibo.answers, 5)
        self.assertTrue(server.running(), server.output()[-2000:])
        end = rss_kib(pid)
        print("\n  server RSS: %.1f MiB before the flood, %.1f MiB at most, %.1f MiB at the cut, "
              "%.1f MiB at the results; sleepy cut off %.1f s into the flood after %d lines "
              "from each of %d windows"
              % (before / 1024, peak[0] / 1024, after_cut / 1024, end / 1024,
                 cut[0] - start, sent[0], len(loud)), file=sys.stderr)
        # A sanitizer's shadow memory and quarantine make the figure meaningless there.
        if not os.environ.get("NUMORA_SANITIZED"):
            self.assertLess(peak[0] - before, 30 * 1024, "server memory grew by more than 30 MiB")


class LongNamesTest(RealProgramsBase):

    def test_a_name_longer_than_the_client_allows_is_refused_on_both_kinds(self):
        server = self.start_server(["--levels", "1-1", "--questions", "1"])
        watch = self.peer(b"CC/watch/1.65")
        # Registered before the others connect: its greeting goes to them too.
        self.assertTrue(self.pump_until(lambda: watch.has(cp932("M:watchが接続しました。")), 20))
        why = cp932("名前が長すぎます。名前は半角6文字（全角3文字）までです。")
        long_name = b"n" * 65000
        game = self.peer(b"CG/" + long_name + b"/1.65")
        chat = self.peer(b"CC/" + cp932("あいうえ") + b"/1.65")
        self.assertTrue(self.pump_until(lambda: game.has(b"SD") and chat.has(b"HE"), 20),
                        (game.messages, chat.messages, server.output()[-2000:]))
        self.assertEqual(game.codes(), [b"SD"])
        self.assertEqual(game.messages[0][1], b"SD" + why)
        self.assertEqual([m for _, m in chat.messages], [b"M:" + why, b"HE"])
        # Nobody heard of them, and the log holds no more of them than a name.
        self.assertFalse(any(m.startswith(b"M:n") or m.startswith(cp932("M:あ"))
                             for _, m in watch.messages), watch.messages)
        out = server.output()
        self.assertIn("***nnnnnn...が接続(GameWindow)してきましたが、名前が長すぎる(65000バイト)"
                      "ため受け付けません。", out)
        self.assertIn("***あいう...が接続(Chat Window)してきましたが、名前が長すぎる(8バイト)"
                      "ため受け付けません。", out)
        self.assertLess(len(out), 20000)
        # A name of the longest kind the client allows plays.
        six = self.peer(b"CG/" + cp932("あいう") + b"/1.65")
        self.assertTrue(self.pump_until(lambda: six.has(b"YI"), 20), six.messages)


def web_connection(port, source="127.0.0.1"):
    return socket.create_connection(("127.0.0.1", port), timeout=10,
                                    source_address=(source, 0))


def exchange(port, request, source="127.0.0.1", limit=20, keep_sending=None):
    """Sends a request and reads what comes back until the server closes its
    end: (the answers' status codes, whether it closed within the limit, the
    seconds to the first status)."""
    s = web_connection(port, source)
    began = time.monotonic()
    sender = None
    try:
        s.sendall(request)
        if keep_sending:
            def send_more():
                try:
                    while True:
                        s.sendall(keep_sending)
                except OSError:
                    pass
            sender = threading.Thread(target=send_more, daemon=True)
            sender.start()
        data = b""
        first = None
        closed = False
        deadline = time.monotonic() + limit
        s.settimeout(1)
        while time.monotonic() < deadline:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                closed = True
                break
            if not chunk:
                closed = True
                break
            data += chunk
            if first is None and re.search(rb"HTTP/1\.[01] \d{3}", data):
                first = time.monotonic() - began
        statuses = [int(m) for m in re.findall(rb"HTTP/1\.[01] (\d{3}) ", data)]
        return statuses, closed, first
    finally:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        s.close()
        if sender:
            sender.join(5)


class WebViewer:
    """A WebSocket viewer on a raw socket, from a source address of its own."""

    def __init__(self, port, source="127.0.0.1", receive_buffer=None):
        self.sock = socket.socket()
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(10)
        self.sock.bind((source, 0))
        self.sock.connect(("127.0.0.1", port))
        self.local_port = self.sock.getsockname()[1]
        key = base64.b64encode(os.urandom(16))
        self.accept = base64.b64encode(hashlib.sha1(
            key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
        self.sock.sendall(b"GET /feed HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          b"Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                          b"Sec-WebSocket-Key: " + key + b"\r\n\r\n")
        self.buffer = b""

    def status(self, limit=20):
        deadline = time.monotonic() + limit
        while b"\r\n\r\n" not in self.buffer and time.monotonic() < deadline:
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            self.buffer += chunk
        m = re.match(rb"HTTP/1\.[01] (\d{3})", self.buffer)
        if m and m.group(1) == b"101":
            # What a browser checks before it takes the connection.
            assert b"\r\nSec-WebSocket-Accept: " + self.accept + b"\r\n" in self.buffer, \
                self.buffer[:300]
        if b"\r\n\r\n" in self.buffer:
            self.buffer = self.buffer.split(b"\r\n\r\n", 1)[1]
        return int(m.group(1)) if m else None

    def send_frame(self, opcode, payload, masked=True):
        head = bytes([0x80 | opcode])
        if masked:
            mask = os.urandom(4)
            body = mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            head += bytes([0x80 | len(payload)])
        else:
            body = payload
            head += bytes([len(payload)])
        self.sock.sendall(head + body)

    def frames_until_closed(self, limit=20):
        """The server's frames (opcode, payload) up to its close."""
        deadline = time.monotonic() + limit
        frames = []
        while time.monotonic() < deadline:
            while len(self.buffer) >= 2:
                length, head = self.buffer[1] & 0x7F, 2
                if length == 126:
                    length, head = struct.unpack(">H", self.buffer[2:4])[0], 4
                elif length == 127:
                    length, head = struct.unpack(">Q", self.buffer[2:10])[0], 10
                if len(self.buffer) < head + length:
                    break
                frames.append((self.buffer[0] & 0x0F, self.buffer[head:head + length]))
                self.buffer = self.buffer[head + length:]
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return frames, True
            if not chunk:
                return frames, True
            self.buffer += chunk
        return frames, False

    def close(self):
        self.sock.close()


class HostileViewersTest(RealProgramsBase):
    """The big screen's port, while the server waits for players."""

    def setUp(self):
        super().setUp()
        self.sockets = []

    def tearDown(self):
        for s in self.sockets:
            s.close()
        super().tearDown()

    def web_server(self):
        self.web = free_port()
        server = self.start_server(["--web-port", str(self.web)] + CPUS)
        self.assertTrue(wait_for(lambda: "観戦画面: http://" in server.output(), 15),
                        server.output())
        return server

    def viewer(self, source="127.0.0.1", **kwargs):
        v = WebViewer(self.web, source, **kwargs)
        self.sockets.append(v)
        return v

    def test_ping_flooders_are_dropped_and_cost_the_server_little(self):
        server = self.web_server()
        pid = server.proc.pid
        honest = self.viewer("127.0.0.2")
        self.assertEqual(honest.status(), 101)
        before = rss_kib(pid)
        peak = [before]
        # Two viewers that send pings as fast as they can and read nothing.
        flooders = [self.viewer("127.0.0.%d" % (3 + i), receive_buffer=4096) for i in range(2)]
        for f in flooders:
            self.assertEqual(f.status(), 101)
        ping = b"\x89\xfd" + b"\x00" * 4 + b"p" * 125
        stop = threading.Event()

        def flood(f):
            try:
                while not stop.is_set():
                    f.sock.sendall(ping * 64)
            except OSError:
                pass
        threads = [threading.Thread(target=flood, args=(f,), daemon=True) for f in flooders]
        for t in threads:
            t.start()
        try:
            def dropped():
                peak[0] = max(peak[0], rss_kib(pid))
                return all(tcp_row(self.web, f.local_port) is None or
                           tcp_row(self.web, f.local_port)[0] != "01" for f in flooders)
            self.assertTrue(wait_for(dropped, 30), [tcp_row(self.web, f.local_port)
                                                    for f in flooders])
        finally:
            stop.set()
            for f in flooders:
                try:
                    f.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            for t in threads:
                t.join(10)
        # The honest viewer is still there, and heard.
        honest.send_frame(0x9, b"are you there")
        honest.sock.settimeout(10)
        frames = []
        while not any(op == 0xA for op, _ in frames):
            more, closed = honest.frames_until_closed(limit=2)
            frames += more
            self.assertFalse(closed)
        self.assertIn((0xA, b"are you there"), frames)
        print("\n  server RSS: %.1f MiB before the ping flood, %.1f MiB at most"
              % (before / 1024, peak[0] / 1024), file=sys.stderr)
        if not os.environ.get("NUMORA_SANITIZED"):
            self.assertLess(peak[0] - before, 20 * 1024, "server memory grew by more than 20 MiB")

    def test_one_machine_gets_its_share_and_another_is_served(self):
        self.web_server()
        # Eight connections from one machine that never ask: all held.
        idle = [web_connection(self.web) for _ in range(8)]
        self.sockets.extend(idle)
        self.assertTrue(wait_for(lambda: all(tcp_row(self.web, s.getsockname()[1]) is not None
                                             for s in idle), 10))
        # The ninth is answered 503 at once, without asking.
        statuses, closed, first = exchange(self.web, b"", limit=10)
        self.assertEqual(statuses, [503])
        self.assertTrue(closed)
        self.assertLess(first, 5)
        # Another machine is served.
        statuses, closed, _ = exchange(
            self.web, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", source="127.0.0.2")
        self.assertEqual((statuses, closed), ([200], True))
        # Four viewers from one machine, and the fifth is turned away; another
        # machine still gets its places.
        viewers = [self.viewer("127.0.0.3") for _ in range(4)]
        self.assertEqual([v.status() for v in viewers], [101] * 4)
        self.assertEqual(self.viewer("127.0.0.3").status(), 503)
        self.assertEqual(self.viewer("127.0.0.2").status(), 101)
        # Once the idle ones are gone, the first machine is served again.
        for s in idle:
            s.close()
        self.assertTrue(wait_for(lambda: exchange(
            self.web, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")[0] == [200], 20))

    def test_http_is_spoken_as_the_standard_says(self):
        self.web_server()
        port = self.web
        get = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        then = b"GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        cases = [
            ("a request asking to close", get + b"Connection: close\r\n\r\n", [200]),
            ("two requests in one write", get + b"\r\n" + then, [200]),
            ("a body refused, then a request",
             b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello" + then, [413]),
            ("another method, then a request",
             b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello" + then, [405]),
            ("a length and chunks: a smuggled request",
             b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n"
             b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + then, [400]),
            ("chunks alone", get + b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", [413]),
            ("two lengths that differ", get + b"Content-Length: 0\r\nContent-Length: 5\r\n\r\n",
             [400]),
            ("an absolute URI of another host",
             b"GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n", [421]),
            ("an absolute URI of this server",
             b"GET http://127.0.0.1:%d/app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % port,
             [200]),
            ("another machine's address as the host",
             b"GET / HTTP/1.1\r\nHost: 192.0.2.7\r\n\r\n", [421]),
            ("HTTP/9.9", b"GET / HTTP/9.9\r\nHost: x\r\n\r\n", [505]),
            ("HTTP/2.0", b"GET / HTTP/2.0\r\nHost: x\r\n\r\n", [505]),
            ("HTTP/1.0 without a host", b"GET / HTTP/1.0\r\n\r\n", [200]),
            ("HTTP/1.1 without a host", b"GET / HTTP/1.1\r\n\r\n", [400]),
        ]
        for name, request, expected in cases:
            with self.subTest(name):
                statuses, closed, _ = exchange(port, request)
                self.assertEqual(statuses, expected)
                self.assertTrue(closed, "the connection stays open")
        # 100 MB bodies: the status at once, then the connection closes.
        for name, head, expected in (
                ("a 100 MB POST", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n",
                 405),
                ("a GET with a 100 MB length",
                 b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n", 413)):
            with self.subTest(name):
                statuses, closed, first = exchange(port, head, keep_sending=b"x" * 65536)
                self.assertEqual(statuses, [expected])
                self.assertTrue(closed)
                self.assertLess(first, 5)
        # A viewer's frame that is not masked closes it with 1002.
        v = self.viewer()
        self.assertEqual(v.status(), 101)
        v.send_frame(0x1, b".", masked=False)
        frames, closed = v.frames_until_closed()
        self.assertTrue(closed)
        self.assertIn((0x8, struct.pack(">H", 1002)), frames)
        # None of it cost the page anything.
        self.assertEqual(exchange(port, get + b"\r\n")[0], [200])


if __name__ == "__main__":
    real_programs_test.main()
