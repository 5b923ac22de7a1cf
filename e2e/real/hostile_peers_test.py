#!/usr/bin/env python3
"""The real headless server against peers that do not play by the rules: a
machine that takes up a dropped player's place, a connection that registers
again and again, and a chat window that never reads while others flood.

Each case runs its own server on a free port in a folder of its own; every
wait waits for its condition, with a generous deadline.

    python3 e2e/real/hostile_peers_test.py --dist build/dist [unittest args]
"""

import os
import re
import socket
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import real_programs_test  # noqa: E402
from rawpeers import Player, cp932, rss_kib, tcp_row  # noqa: E402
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

        # Each relayed line carries the speaker's name; names of 16,000 bytes
        # make the lines long enough that, at the allowed rate, a few windows
        # fill the kernel's buffers and then the server's own within seconds.
        names = [b"loud%d" % i + b"x" * 16000 for i in range(6)]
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
        text = cp932(" ： " + "あ" * 150)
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


if __name__ == "__main__":
    real_programs_test.main()
