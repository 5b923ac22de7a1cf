#!/usr/bin/env python3
"""The real programs over real loopback: numora_c under Xvfb, driven with
xdotool as a player would, against the real headless server or a scripted
one, and raw players timing what the real server sends.

Every wait here waits for its condition, with a generous deadline; nothing
sleeps for a fixed time to let something happen.

    python3 e2e/real/real_programs_test.py --dist build/dist [unittest args]
"""

import argparse
import csv
import os
import selectors
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import rawpeers  # noqa: E402
from rawpeers import cp932, free_port, wait_for  # noqa: E402,F401

DIST = None


class Wire:
    """Cuts a byte stream into messages: a back-quote starts each; empty pieces
    are skipped; a piece not yet closed by a back-quote waits for more."""

    def __init__(self):
        self.tail = b""

    def feed(self, data):
        text = self.tail + data
        if text.endswith(b"`"):
            whole, self.tail = text, b""
        else:
            cut = text.rfind(b"`")
            whole, self.tail = (text[:cut], text[cut:]) if cut >= 0 else (b"", text)
        return [p.replace(b"\revquart", b"`") for p in whole.split(b"`") if p]


class Peer:
    """A raw connection that records every message with its arrival time.
    source binds its local end: to the server, 127.0.0.2 is another machine
    than 127.0.0.1."""

    def __init__(self, port, handshake, source=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10,
                                             source_address=(source, 0) if source else None)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.setblocking(False)
        self.wire = Wire()
        self.messages = []  # (time, bytes)
        self.closed = False
        self.send(handshake)

    def send(self, message):
        self.sock.sendall(b"`" + message + b"`")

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

    def codes(self):
        return [m[:2] for _, m in self.messages]

    def has(self, prefix):
        return any(m.startswith(prefix) for _, m in self.messages)

    def close(self):
        self.sock.close()


class Process:
    """A program with its output collected in a file."""

    def __init__(self, args, cwd, env, stdin=subprocess.DEVNULL, name="out"):
        self.log_path = os.path.join(cwd, name + ".log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(args, cwd=cwd, env=env, stdin=stdin,
                                     stdout=self.log, stderr=subprocess.STDOUT)

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.stdin:
            self.proc.stdin.close()
        if self.running():
            self.proc.kill()
        self.proc.wait(10)
        self.log.close()


class RealProgramsBase(unittest.TestCase):
    """A working folder, the port and the environment of one test."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="numora_real_")
        self.port = free_port()
        self.env = dict(os.environ)
        self.env["NUMORA_PORT"] = str(self.port)
        self.env["NUMORA_SYSTEM_DIR"] = os.path.join(DIST, "bin")
        self.processes = []
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            p.close()
        for p in reversed(self.processes):
            p.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def folder(self, name):
        path = os.path.join(self.dir, name)
        os.makedirs(path, exist_ok=True)
        return path

    def start_server(self, args, options=b""):
        cwd = self.folder("server")
        shutil.copy(os.path.join(DIST, "cpusetting.dat"), cwd)
        with open(os.path.join(cwd, "options.dat"), "wb") as f:
            f.write(options)
        server = Process([os.path.join(DIST, "bin", "numora_s"), "--headless"] + args,
                         cwd, self.env, stdin=subprocess.PIPE, name="server")
        self.processes.append(server)
        self.assertTrue(wait_for(lambda: "接続待機に成功しました。" in server.output()
                                 or not server.running(), 15), server.output())
        self.assertTrue(server.running(), server.output())
        return server

    def peer(self, handshake, source=None):
        p = Peer(self.port, handshake, source)
        self.peers.append(p)
        return p

    def pump_until(self, condition, limit):
        def check():
            for p in self.peers:
                p.pump()
            return condition()
        return wait_for(check, limit, 0.005)


class Display:
    """An X server of our own, and xdotool on it.

    It runs with -noreset: by default an X server resets when its last
    client leaves, and a program that connects during the reset (a client
    starting just after an xdotool call ended) finds no display. On a loaded
    machine the reset takes long enough for that to happen."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                      "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                                     pass_fds=(write,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as r:
            while not number.endswith(b"\n"):
                byte = r.read(1)
                if not byte:
                    break
                number += byte
        self.name = ":" + number.decode().strip()

    def xdotool(self, *args, check=True):
        env = dict(os.environ, DISPLAY=self.name)
        result = subprocess.run(["xdotool"] + list(args), env=env, capture_output=True,
                                timeout=30, text=True)
        if check and result.returncode != 0:
            raise AssertionError("xdotool %s: %s" % (" ".join(args), result.stderr))
        return result.stdout

    def window(self, title, limit=20):
        """The visible window with exactly this title, once it is there."""
        found = []

        def look():
            out = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % title,
                               check=False).split()
            found[:] = out
            return bool(out)
        if not wait_for(look, limit, 0.1):
            raise AssertionError("no window %r" % title)
        return found[-1]

    def windows(self, title):
        return self.xdotool("search", "--onlyvisible", "--name", "^%s$" % title,
                            check=False).split()

    def keys(self, window, *keys, check=True):
        """Presses keys in a window. Without check, a window that has just gone
        (its program ended in between) is no failure."""
        self.xdotool("windowfocus", "--sync", window, check=check)
        self.xdotool("key", "--clearmodifiers", *keys, check=check)

    def click_at(self, window, x_units, y_units, width_units, height_units):
        """Clicks a point of a window given in the window's own dialog units:
        the window is width_units by height_units of them."""
        geometry = dict(line.split("=") for line in
                        self.xdotool("getwindowgeometry", "--shell", window).split())
        x = int(geometry["X"]) + round(x_units * int(geometry["WIDTH"]) / width_units)
        y = int(geometry["Y"]) + round(y_units * int(geometry["HEIGHT"]) / height_units)
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", "1")

    def screenshot(self, path):
        env = dict(os.environ, DISPLAY=self.name)
        subprocess.run("xwd -root -silent | convert xwd:- png:'%s'" % path, shell=True,
                       env=env, timeout=60)

    def close(self):
        # Terminated, not killed, so that Xvfb removes its socket.
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)


class OnXvfb(RealProgramsBase):
    """A test with an X server of its own."""

    def setUp(self):
        super().setUp()
        self.display = Display()
        self.env["DISPLAY"] = self.display.name
        self.env.pop("QT_QPA_PLATFORM", None)
        # A display of our own has no session bus. Told of none, a program
        # asks no more; told nothing, Qt's D-Bus library starts one for the
        # display (dbus-launch, where it is installed), a daemon that outlives
        # the program and keeps a tracer following it waiting for it to end.
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.dir, "no-bus")

    def tearDown(self):
        super().tearDown()
        self.display.close()


class GameWindowTest(OnXvfb):
    """numora_c as a player runs it: its window, its sounds, its event loop."""

    def setUp(self):
        super().setUp()
        self.shots = os.environ.get("NUMORA_E2E_SHOTS")

    def start_client(self, name, chat=True):
        """Starts the client in a player's folder, names the player in the
        connect dialog and connects to localhost. Without chat, the folder has
        no chat program for the client to open."""
        cwd = self.folder("client")
        os.symlink(os.path.join(DIST, "snd"), os.path.join(cwd, "snd"))
        if chat:
            os.symlink(os.path.join(DIST, "chat"), os.path.join(cwd, "chat"))
        client = Process([os.path.join(DIST, "bin", "numora_c")], cwd, self.env, name="client")
        self.processes.append(client)
        dialog = self.display.window("通信設定")
        self.display.xdotool("windowfocus", "--sync", dialog)
        self.display.xdotool("type", "--delay", "30", name)
        self.display.xdotool("key", "Return")
        self.client_dir = cwd
        return client

    def game_log(self, name="srv_game.txt"):
        try:
            with open(os.path.join(self.client_dir, name), "rb") as f:
                return [line[len(b"receive:"):] for line in f.read().split(b"\n")
                        if line.startswith(b"receive:")]
        except FileNotFoundError:
            return []

    def shot(self, name):
        if self.shots:
            os.makedirs(self.shots, exist_ok=True)
            self.display.screenshot(os.path.join(self.shots, name))


class ClientTest(GameWindowTest):
    """The client through a whole game, its end and its leave button."""

    def test_a_whole_game_to_the_ranking_and_ED(self):
        # The input ends during the game and the results do not linger, so "ED"
        # comes while the fanfare plays: the client must show the ranking first.
        server = self.start_server(
            ["--levels", "1-1", "--questions", "2", "--seed", "5", "--linger", "0",
             "--cpu", "達人", "--cpu", "つよい", "--cpu", "ふつう"],
            b"logging srv\nclient_logging 1\nr_number 2\n")
        client = self.start_client("e2e")
        game = self.display.window("Numora")
        self.assertTrue(wait_for(lambda: b"WS" in [m[:2] for m in self.game_log()], 20),
                        server.output())
        server.proc.stdin.close()  # nothing more from the operator

        def play():
            if not client.running():
                return True
            # Ready, answers and roulette stops all take the first key. The
            # client may end between the check above and the press.
            self.display.keys(game, "z", check=False)
            if b"QT1,2,2" in self.game_log() and not getattr(self, "_roulette_shot", False):
                self._roulette_shot = True
                self.shot("game-roulette.png")
            if any(m.startswith(b"YR") for m in self.game_log()) and \
                    not getattr(self, "_final_shot", False):
                self._final_shot = True
                self.shot("game-final.png")
            return False
        self.assertTrue(wait_for(play, 120, 0.3), server.output())
        self.assertEqual(client.proc.wait(10), 0, client.output())
        log = self.game_log()
        codes = [m[:2] for m in log]
        self.assertIn(b"GF", codes)
        # Everything after "GF" was handled, the ranking before the end.
        tail = codes[codes.index(b"GF"):]
        self.assertEqual(tail, [b"GF", b"1D", b"2D", b"3D", b"4D", b"YR", b"ED"], log[-10:])
        self.assertNotIn("接続にエラー", client.output())

    def test_ED_during_the_fanfare_ends_the_client_after_it(self):
        listener = socket.create_server(("127.0.0.1", self.port))
        listener.settimeout(30)
        client = self.start_client("e2e")
        conn, _ = listener.accept()
        listener.close()
        conn.settimeout(30)
        wire = Wire()
        handshake = []
        self.assertTrue(wait_for(lambda: handshake.extend(wire.feed(conn.recv(4096))) or
                                 any(m.startswith(b"CG/") for m in handshake), 30))
        self.assertIn(b"CG/e2e/1.65", handshake)
        conn.sendall(b"`DFsrv`YI0`PN2`PI1 cpu`")
        self.display.window("Numora")
        self.assertTrue(wait_for(lambda: b"PI1 cpu" in self.game_log(), 20))
        gf = time.monotonic()
        conn.sendall(cp932("`GF`1D[ e2e ](正解: 2 問 /平均: 1.2 秒)`2D[ cpu ](正解: 1 問 /平均: 2.5 秒)`"))
        conn.sendall(b"`YR0`")
        conn.sendall(b"`ED`")
        self.assertTrue(wait_for(lambda: not client.running(), 30), client.output())
        ended = time.monotonic()
        self.assertEqual(client.proc.returncode, 0, client.output())
        codes = [m[:2] for m in self.game_log()]
        self.assertEqual(codes[codes.index(b"GF"):], [b"GF", b"1D", b"2D", b"YR", b"ED"])
        # The fanfare played to its end first, sound card or not.
        with open(os.path.join(DIST, "snd", "FAN2.WAV"), "rb") as f:
            wav = f.read()
        length = (len(wav) - 44) / struct.unpack("<I", wav[28:32])[0]
        self.assertGreaterEqual(ended - gf, length - 0.1)
        conn.close()

    def test_the_leave_message_reaches_the_server_before_the_connection_ends(self):
        server = self.start_server(["--levels", "1-1", "--questions", "1"])
        watcher = self.peer(b"CC/watch/1.65")
        client = self.start_client("e2e")
        game = self.display.window("Numora")
        self.assertTrue(self.pump_until(lambda: watcher.has(cp932("M:e2eが接続しました。")), 20),
                        server.output())
        # "退出する" lies at 509,23 (69 x 14) of the window's 585 x 321 units.
        self.display.click_at(game, 509 + 34, 23 + 7, 585, 321)
        question = self.display.window("Numora", 10)
        self.assertTrue(wait_for(lambda: len(self.display.windows("Numora")) >= 2, 10))
        self.shot("leave-question.png")
        for window in self.display.windows("Numora"):
            if window != game:
                self.display.keys(window, "Return")
        self.assertTrue(wait_for(lambda: not client.running(), 20), client.output())
        left = cp932("M:e2eは退出しました。")
        cut = cp932("M:e2eとの通信が切断されました。")
        self.assertTrue(self.pump_until(lambda: watcher.has(cut), 20), watcher.messages)
        said = [m for _, m in watcher.messages]
        self.assertIn(left, said)
        self.assertLess(said.index(left), said.index(cut))
        del question


class ChatStartTest(OnXvfb):
    """The real chat program started without what it needs: one box, then
    the end with exit status 1, and no chat window."""

    def test_one_box_and_exit_status_1(self):
        cases = [
            # (case, data.tmp, socket control there, data.tmp left after)
            ("started by hand", None, True, False),
            ("no socket control", b"ken\n127.0.0.1\n", False, True),
        ]
        for case, hand_over, control, kept in cases:
            with self.subTest(case):
                cwd = self.folder(case.replace(" ", "_"))
                if hand_over is not None:
                    with open(os.path.join(cwd, "data.tmp"), "wb") as f:
                        f.write(hand_over)
                env = dict(self.env)
                if not control:
                    env["NUMORA_SYSTEM_DIR"] = self.folder("empty_system")
                chat = Process([os.path.join(DIST, "chat")], cwd, env, name="chat")
                self.processes.append(chat)
                box = self.display.window("チャットウィンドウ")
                self.assertEqual(len(self.display.windows("チャットウィンドウ")), 1,
                                 "the box alone, no chat window behind it")
                self.display.keys(box, "Return")
                self.assertTrue(wait_for(lambda: not chat.running(), 20), chat.output())
                self.assertEqual(chat.proc.returncode, 1)
                self.assertEqual(os.path.exists(os.path.join(cwd, "data.tmp")), kept)


class ResultsFileTest(RealProgramsBase):
    """The file the real server keeps of every finished game."""

    def test_rows_follow_the_ranking_the_players_received(self):
        self.start_server(["--levels", "1-1", "--questions", "2", "--seed", "11",
                           "--results", "games.csv",
                           "--cpu", "達人", "--cpu", "つよい", "--cpu", "ふつう"])
        # A name with a comma and a double quote, as a player may choose it.
        peer = self.peer(b'CG/a,"b/1.65')
        player = rawpeers.Player(peer)

        def played():
            player.react()
            return peer.has(b"YR")
        self.assertTrue(self.pump_until(played, 120), peer.messages[-20:])
        codes = peer.codes()
        after = [m for _, m in peer.messages[codes.index(b"GF"):]]
        ranking = [m[2:] for m in after if m[:1].isdigit() and m[1:2] == b"D"]
        names = [line[2:line.index(b" ](")].decode("cp932") for line in ranking]
        self.assertEqual(len(names), 4, ranking)

        path = os.path.join(self.folder("server"), "games.csv")
        self.assertTrue(wait_for(lambda: os.path.exists(path), 10))
        with open(path, newline="", encoding="utf-8-sig") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual([r["name"] for r in rows], names)
        self.assertEqual([r["rank"] for r in rows], ["1", "2", "3", "4"])
        mine = rows[names.index('a,"b')]
        self.assertEqual((mine["player"], mine["cpu_profile"], mine["seed"], mine["levels"]),
                         ("human", "", "11", "L1-L1"))
        self.assertEqual(int(mine["correct"]) + int(mine["wrong"]) + int(mine["time_outs"]), 2)
        self.assertEqual({r["cpu_profile"] for r in rows if r["player"] == "cpu"},
                         {"達人", "つよい", "ふつう"})
        own_rank = int([m for _, m in peer.messages if m[:2] == b"YR"][0][2:])
        self.assertEqual(names[own_rank], 'a,"b')


class ServerPaceTest(RealProgramsBase):
    """What a raw player sees of the server's own waits."""

    def test_RF_comes_well_before_the_scores_that_follow_it(self):
        # Every question a roulette question; one raw player beside three CPUs.
        self.start_server(["--levels", "1-1", "--questions", "1", "--seed", "3",
                           "--cpu", "達人", "--cpu", "つよい", "--cpu", "ふつう"],
                          b"r_number 1\n")
        player = self.peer(b"CG/raw/1.65")
        parts = set()
        slot = []

        def react():
            for _, m in player.messages[react.seen:]:
                code = m[:2]
                if code == b"YI":
                    slot.append(int(m[2:]))
                elif code in (b"WS", b"WG"):
                    player.send(b"GO")
                elif code == b"GS":
                    parts.clear()
                elif code in (b"Q:", b"1A", b"2A", b"3A", b"4A", b"QT", b"NO", b"NN"):
                    parts.add(b"NO" if code == b"NN" else code)
                    if len(parts) == 7:
                        player.send(b"QO")
                elif code == b"RG":
                    player.send(b"A:0,900")
                elif code in (b"GR", b"BR") and slot and int(m[2:]) == slot[0]:
                    player.send(b"RR5")
            react.seen = len(player.messages)
            return player.has(b"RF") and any(c[:1] == b"G" and c[1:2].isdigit()
                                             for c in player.codes()[self.index(player, b"RF"):])
        react.seen = 0
        self.assertTrue(self.pump_until(react, 60), player.messages[-20:])
        rf = self.index(player, b"RF")
        rf_time = player.messages[rf][0]
        after = [(t, m) for t, m in player.messages[rf + 1:] if m[:1] == b"G" and m[1:2].isdigit()]
        self.assertGreaterEqual(after[0][0] - rf_time, 1.9, player.messages[rf - 3:rf + 6])

    @staticmethod
    def index(peer, code):
        for i, (_, m) in enumerate(peer.messages):
            if m[:2] == code:
                return i
        return len(peer.messages)


def main():
    """Runs the unittest cases of the script started (this one or another that
    imports it) against the game folder given with --dist."""
    global DIST
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--dist", default=os.path.join(os.path.dirname(__file__), "..", "..",
                                                       "build", "dist"))
    args, rest = parser.parse_known_args()
    DIST = os.path.abspath(args.dist)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
