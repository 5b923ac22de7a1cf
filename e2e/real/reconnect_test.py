#!/usr/bin/env python3
"""The real game window getting back into a game of the real headless server:
a connection cut in the middle (a proxy between them closes every connection
and takes new ones) comes back by itself under the same name and plays on,
its chat with it; a name already in the game brings the connect dialog back
with the name selected, and a new name typed over it gets in. Every wait waits
for its condition, with a generous deadline.

    python3 e2e/real/reconnect_test.py --dist build/dist [unittest args]
"""

import socket
import sys
import threading

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import real_programs_test  # noqa: E402
from hostile_server_test import Connection  # noqa: E402
from rawpeers import ScriptedServer, free_port, wait_for  # noqa: E402
from real_programs_test import GameWindowTest  # noqa: E402


class Proxy:
    """Passes loopback connections on to the server's port; cut() ends every
    connection passed so far, as a network blip would, and new ones get through."""

    def __init__(self, target_port):
        self.port = free_port()
        self.target = target_port
        self.listener = socket.create_server(("127.0.0.1", self.port))
        self.lock = threading.Lock()
        self.pairs = []
        self.accepted = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                near, _ = self.listener.accept()
            except OSError:
                return
            try:
                far = socket.create_connection(("127.0.0.1", self.target), timeout=10)
            except OSError:
                near.close()
                continue
            with self.lock:
                self.pairs.append((near, far))
                self.accepted += 1
            for a, b in ((near, far), (far, near)):
                threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(a, b):
        try:
            while True:
                data = a.recv(65536)
                if not data:
                    break
                b.sendall(data)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        with self.lock:
            pairs, self.pairs = self.pairs, []
        for pair in pairs:
            for s in pair:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()

    def close(self):
        self.listener.close()
        self.cut()


class ReconnectTest(GameWindowTest):

    def test_a_cut_connection_comes_back_by_itself_and_plays_on(self):
        server = self.start_server(
            ["--levels", "1-1", "--questions", "4", "--seed", "5", "--linger", "0",
             "--cpu", "達人", "--cpu", "つよい", "--cpu", "ふつう"],
            b"logging srv\nclient_logging 1\nr_number 9\n")
        proxy = Proxy(self.port)
        self.addCleanup(proxy.close)
        self.env["NUMORA_PORT"] = str(proxy.port)
        client = self.start_client("e2e")
        game = self.display.window("Numora")
        self.assertTrue(wait_for(lambda: b"WS" in [m[:2] for m in self.game_log()], 30),
                        server.output())
        self.assertTrue(wait_for(lambda: len(self.display.windows("チャットウィンドウ")) == 1, 30),
                        "the chat opens with the game")
        server.proc.stdin.close()  # nothing more from the operator: one game, then the end

        def press_until(condition, limit):
            def step():
                if condition():
                    return True
                self.display.keys(game, "z", check=False)
                return False
            return wait_for(step, limit, 0.3)

        # Into the game, past its first question.
        self.assertTrue(press_until(lambda: b"QT0,2,4" in self.game_log(), 60), server.output())
        own = next(m for m in self.game_log() if m.startswith(b"YI"))
        slot = own[2:]
        proxy.cut()
        self.assertTrue(wait_for(lambda: self.game_log().count(own) >= 2, 40),
                        "not back in: " + server.output()[-2000:])
        self.assertTrue(client.running())
        log = self.game_log()
        back = len(log) - 1 - log[::-1].index(own)
        self.assertEqual(log[back - 1], b"RC", log[-20:])
        # The scores as they stood came with the return.
        self.assertTrue(wait_for(lambda: any(m.startswith(b"G1") for m in self.game_log()[back:]),
                                 20), self.game_log()[back:])
        self.assertTrue(wait_for(lambda: len(self.display.windows("チャットウィンドウ")) == 1, 30),
                        "the chat comes back with the game")
        # It plays on to the end, answering on the new connection.
        self.assertTrue(press_until(lambda: not client.running(), 120),
                        server.output()[-3000:] + "\n--- client log:\n" +
                        repr(self.game_log()[back:]))
        self.assertEqual(client.proc.wait(10), 0, client.output())
        log = self.game_log()
        self.assertIn(b"ED", [m[:2] for m in log])
        self.assertIn(b"PA" + slot, log[back:], "no answer of its own after the return")
        self.assertNotIn("接続にエラー", client.output())
        # The game window's chat went with it.
        self.assertTrue(wait_for(lambda: not self.display.windows("チャットウィンドウ"), 20))

    def test_a_taken_name_brings_the_dialog_back_with_the_name_selected(self):
        self.start_server([])
        holder = self.peer(b"CG/e2e/1.65")
        self.assertTrue(self.pump_until(lambda: holder.has(b"YI0"), 20))
        client = self.start_client("e2e", chat=False)
        # The game window and the box that says why, both called "Numora": the
        # box takes the Return, the game window lets it pass.
        self.assertTrue(wait_for(lambda: len(self.display.windows("Numora")) >= 2, 30))
        for window in self.display.windows("Numora"):
            self.display.keys(window, "Return", check=False)
        dialog = self.display.window("通信設定", 30)
        self.assertTrue(client.running(), client.output())
        # The name is selected: what is typed takes its place.
        self.display.xdotool("windowfocus", "--sync", dialog)
        self.display.xdotool("type", "--delay", "30", "e2f")
        self.display.xdotool("key", "Return")
        self.assertTrue(self.pump_until(lambda: holder.has(b"PI1 e2f"), 30),
                        [m for _, m in holder.messages])
        self.assertTrue(client.running())


class ChatGoesWithItsGameTest(GameWindowTest):

    def test_the_chat_ends_when_its_game_connection_is_lost(self):
        """A server that never tells the chat: the game window ends its chat
        itself when its game's connection goes, and opens a new one when it is
        back in."""
        server = ScriptedServer(self.port, Connection)
        self.addCleanup(server.close)
        client = self.start_client("e2e", chat=True)
        game = server.by_handshake(b"CG/")
        game.send(b"`YI0`PI0 e2e`PN1`")
        chat = server.by_handshake(b"CC/")
        self.assertTrue(wait_for(lambda: len(self.display.windows("チャットウィンドウ")) == 1, 30))
        game.sock.shutdown(socket.SHUT_RDWR)
        self.assertTrue(wait_for(lambda: not self.display.windows("チャットウィンドウ"), 20),
                        "the chat stayed after its game's connection was lost")
        # Back in: a chat again.
        found = []

        def returned():
            server.pump()
            found[:] = [c for c in server.connections if c is not game
                        and (c.first_message() or b"").startswith(b"CG/e2e/")]
            return bool(found)
        self.assertTrue(wait_for(returned, 30), "no try to get back in")
        found[0].send(b"`RC`YI0`PN1`")
        self.assertTrue(wait_for(lambda: len(self.display.windows("チャットウィンドウ")) == 1, 30),
                        "no chat after the return")
        self.assertTrue(client.running())


if __name__ == "__main__":
    real_programs_test.main()
