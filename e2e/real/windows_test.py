#!/usr/bin/env python3
"""Where the real game window and chat window meet: the keyboard, their places
on the screen, and the connect dialog while a connection is being made. The
real numora_c and chat run on an Xvfb of their own (some tests with a window
manager on it, as on a desktop) against a scripted server on loopback.

Every wait waits for its condition, with a generous deadline; nothing sleeps
for a fixed time to let something happen.

    python3 e2e/real/windows_test.py --dist build/dist [unittest args]
"""

import os
import shutil
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import real_programs_test as rp  # noqa: E402
from rawpeers import ScriptedServer, cp932, port_of, tcp_rows, wait_for  # noqa: E402

GAME = "Numora"
CHAT = "チャットウィンドウ"
DIALOG = "通信設定"


class Connection:
    """One accepted connection of the scripted server: what came in, cut into
    messages, and a way to send."""

    def __init__(self, sock):
        self.sock = sock
        self.sock.setblocking(False)
        self.wire = rp.Wire()
        self.messages = []

    def pump(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except BlockingIOError:
                return
            except ConnectionError:
                return
            if not data:
                return
            self.messages.extend(self.wire.feed(data))

    def send(self, text):
        self.sock.sendall(text)

    def has(self, prefix):
        self.pump()
        return any(m.startswith(prefix) for m in self.messages)

    def first_message(self):
        return self.messages[0] if self.messages else None


def geometry(display, window):
    """x, y, width, height of a window's inside on the screen."""
    values = dict(line.split("=") for line in
                  display.xdotool("getwindowgeometry", "--shell", window).split())
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def frame_extents(env, window):
    """left, right, top, bottom of the frame the window manager put around a
    window; None while it has not framed it yet."""
    out = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], env=env,
                         capture_output=True, text=True).stdout
    if "=" not in out:
        return None
    return tuple(int(v) for v in out.split("=", 1)[1].split(","))


def stacking(env):
    """The managed windows from the bottom up, as the window manager keeps them."""
    out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], env=env,
                         capture_output=True, text=True).stdout
    if "#" not in out:
        return []
    return [str(int(w.strip(), 16)) for w in out.split("#", 1)[1].split(",")]


def overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


class Killer:
    """Ends, with the test, a program that another one started."""

    def __init__(self, name, cwd):
        self.name = name
        self.cwd = cwd

    def stop(self):
        for entry in os.listdir("/proc"):
            try:
                if (entry.isdigit() and os.readlink("/proc/%s/cwd" % entry) == self.cwd
                        and os.path.basename(os.readlink("/proc/%s/exe" % entry)) == self.name):
                    os.kill(int(entry), 9)
            except OSError:
                pass


def syn_sent_to(port):
    """Connections of this machine still trying to reach the port."""
    return sum(1 for fields in tcp_rows() if fields[3] == "02" and port_of(fields[2]) == port)


class WindowsTest(rp.OnXvfb):
    SCREEN = (1280, 1024)

    def setUp(self):
        super().setUp()
        # The connect dialog looks for servers while it is open; here it must
        # not send a query beyond loopback.
        self.env["NUMORA_DISCOVERY"] = "off"
        self.shots = os.environ.get("NUMORA_E2E_SHOTS")
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.close()
        super().tearDown()

    def shot(self, name):
        if self.shots:
            os.makedirs(self.shots, exist_ok=True)
            self.display.screenshot(os.path.join(self.shots, name))

    def window_manager(self):
        """Openbox on the display: windows get frames and focus as on a desktop."""
        wm = rp.Process(["openbox", "--sm-disable"], self.folder("wm"), self.env, name="wm")
        self.processes.append(wm)

        # Openbox claims the screen (_NET_SUPPORTING_WM_CHECK) before it has
        # set itself up, and a window mapped in between is never shown: its
        # map request is lost. Its client list comes once it takes them.
        def managing():
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                  "_NET_CLIENT_LIST"],
                                 env=self.env, capture_output=True, text=True).stdout
            return out.count("window id") == 2
        self.assertTrue(wait_for(managing, 20), wm.output())

    def client_folder(self):
        cwd = self.folder("client")
        if not os.path.exists(os.path.join(cwd, "snd")):
            os.symlink(os.path.join(rp.DIST, "snd"), os.path.join(cwd, "snd"))
            os.symlink(os.path.join(rp.DIST, "chat"), os.path.join(cwd, "chat"))
        return cwd

    def start_client(self, name):
        cwd = self.client_folder()
        client = rp.Process([os.path.join(rp.DIST, "bin", "numora_c")], cwd, self.env,
                            name="client")
        self.processes.append(client)
        dialog = self.display.window(DIALOG)
        self.display.xdotool("windowfocus", "--sync", dialog)
        self.display.xdotool("type", "--delay", "30", name)
        self.display.xdotool("key", "Return")
        return client

    def joined_client(self):
        """A client connected to the scripted server, in its slot, waiting for
        the players' readiness, with its chat window open."""
        self.server = ScriptedServer(self.port, Connection)
        client = self.start_client("e2e")
        game = self.server.by_handshake(b"CG/e2e/")
        game.send(b"`YI0`PN1`PI0 e2e`WS`")
        chat = self.server.by_handshake(b"CC/e2e/")
        return client, game, chat, self.display.window(GAME), self.display.window(CHAT)

    def focused(self):
        return self.display.xdotool("getwindowfocus", check=False).strip()

    def keys_go_to_the_game(self, game, chat, game_window, chat_window):
        """Once both windows are up the keys go to the game window: Z, the
        readiness key here, reaches the game and not the chat's line."""
        self.assertTrue(wait_for(lambda: self.focused() == game_window, 10),
                        (self.focused(), game_window, chat_window))
        self.display.xdotool("key", "z")
        self.assertTrue(wait_for(lambda: game.has(b"GO"), 10), game.messages)
        # What the chat's line holds when it is sent: only what is typed in it now.
        self.display.xdotool("windowactivate", "--sync", chat_window, check=False)
        self.display.xdotool("windowfocus", "--sync", chat_window)
        self.display.xdotool("type", "--delay", "30", "ok")
        self.display.xdotool("key", "Return")
        self.assertTrue(wait_for(lambda: chat.has(b"M:"), 10), chat.messages)
        self.assertEqual([m for m in chat.messages if m.startswith(b"M:")],
                         [cp932("M:e2e ： ok")])

    def test_the_chat_opens_beside_the_game_window_which_keeps_the_keys(self):
        client, game, chat, game_window, chat_window = self.joined_client()
        g = geometry(self.display, game_window)
        c = geometry(self.display, chat_window)
        self.shot("chat-beside-game.png")
        self.assertFalse(overlap(g, c), (g, c))
        self.assertTrue(c[0] >= 0 and c[1] >= 0 and c[0] + c[2] <= self.SCREEN[0]
                        and c[1] + c[3] <= self.SCREEN[1], c)
        self.keys_go_to_the_game(game, chat, game_window, chat_window)
        self.assertTrue(client.running())

    def test_under_a_window_manager_the_game_window_keeps_the_keys(self):
        # A window manager gives a newly shown window the keyboard unless the
        # window asks it not to.
        self.window_manager()
        client, game, chat, game_window, chat_window = self.joined_client()
        self.assertTrue(wait_for(lambda: frame_extents(self.env, chat_window), 10))
        self.assertTrue(wait_for(lambda: self.focused() == game_window, 10))
        self.shot("game-keeps-the-keys.png")
        self.keys_go_to_the_game(game, chat, game_window, chat_window)
        self.assertTrue(client.running())

    def test_a_chat_line_typed_across_a_question_start_stays_in_the_chat(self):
        # Under a window manager, as the players have it: on a bare X server a
        # program's late request for the keyboard loses to the newer focus.
        self.window_manager()
        client, game, chat, game_window, chat_window = self.joined_client()
        game.send(cp932("`GS`NO`QT0,1,30`L:1`N:1`Q:1　＋　1　＝ ？`1A1`2A2`3A3`4A4`"))
        self.assertTrue(wait_for(lambda: game.has(b"QO"), 10), game.messages)
        self.display.xdotool("windowactivate", "--sync", chat_window)
        self.assertTrue(wait_for(lambda: self.focused() == chat_window, 10))
        self.assertLess(stacking(self.env).index(game_window),
                        stacking(self.env).index(chat_window))
        # A line typed slowly: "RG" comes after its first letters, and the
        # question is on screen, ready to take Z, X, C and V, before its last.
        line = "hello xzcv xzcv xzcv"
        typist = subprocess.Popen(["xdotool", "type", "--delay", "600", line], env=self.env)
        mark = os.path.join(self.client_folder(), "chat_typing.dat")
        self.assertTrue(wait_for(lambda: os.path.exists(mark), 10))
        game.send(b"`RG`")
        asked = time.monotonic()
        # 自動アクティブ still brings the game window to the top.
        self.assertTrue(wait_for(lambda: stacking(self.env).index(game_window) >
                                 stacking(self.env).index(chat_window), 10),
                        stacking(self.env))
        self.assertEqual(typist.wait(60), 0)
        self.assertGreater(time.monotonic() - asked, 4, "the typing outlasted the countdown")
        self.display.xdotool("key", "Return")
        said = cp932("M:e2e ： ") + line.encode()
        self.assertTrue(wait_for(lambda: chat.has(said), 10), chat.messages)
        game.pump()
        self.assertEqual([m for m in game.messages if m.startswith(b"A:")], [])
        self.assertTrue(client.running())

    def test_the_chat_comes_back_where_it_was_closed(self):
        # With a window manager the frame and the inside differ: a chat that
        # saved one and was placed by the other crept at each start.
        self.window_manager()
        self.server = ScriptedServer(self.port, Connection)
        cwd = self.folder("chat")
        with open(os.path.join(cwd, "chat_set.dat"), "wb") as f:
            f.write(b"420,300,900,200\n")
        saved = []
        places = []
        for run in range(3):
            with open(os.path.join(cwd, "data.tmp"), "wb") as f:
                f.write(b"ken\n127.0.0.1\n")
            chat = rp.Process([os.path.join(rp.DIST, "chat")], cwd, self.env, name="chat%d" % run)
            self.processes.append(chat)
            connection = self.server.by_handshake(b"CC/ken/")
            try:
                window = self.display.window(CHAT)
            except AssertionError as e:
                # Seen twice in 64 runs with four copies of these tests, a
                # browser and two busy loops beside them: say what the chat did.
                raise AssertionError("%s in run %d; chat running: %s; its output: %r"
                                     % (e, run, chat.running(), chat.output())) from None
            self.assertTrue(wait_for(lambda: frame_extents(self.env, window), 10))
            places.append(geometry(self.display, window))
            connection.send(b"`ED`")
            self.assertTrue(wait_for(lambda: not chat.running(), 20), chat.output())
            self.assertEqual(chat.proc.returncode, 0, chat.output())
            self.server.connections.remove(connection)
            connection.sock.close()
            with open(os.path.join(cwd, "chat_set.dat"), "rb") as f:
                saved.append(f.read())
        self.assertEqual(saved, saved[:1] * 3)
        self.assertEqual(places, places[:1] * 3)

    def test_the_servers_settings_open_above_the_launcher_that_started_it(self):
        # A window manager keeps a new program from taking the front from the
        # one in use, and the launcher's own question after the start raised
        # the launcher over the server's first dialog.
        self.window_manager()
        game = os.path.join(self.dir, "game")
        shutil.copytree(rp.DIST, game, symlinks=True)
        launcher = rp.Process([os.path.join(game, "NumoraLauncher")], game, self.env,
                              name="launcher")
        self.processes.append(launcher)
        front = self.display.window("Numora")
        self.assertTrue(wait_for(lambda: self.focused() == front, 10))
        # The second button: ゲームを主催する.
        self.display.xdotool("key", "Tab", "space")
        self.assertTrue(wait_for(lambda: len(self.display.windows("Numora")) == 2, 20))
        asked = self.display.windows("Numora")
        self.display.xdotool("key", "n")
        # The launcher's next box: press OK once the settings are done.
        self.assertTrue(wait_for(lambda: set(self.display.windows("Numora")) - set(asked), 20))
        settings = self.display.window("ゲーム設定", 30)
        server = self.display.window("Numora（Server)", 30)
        self.processes.append(Killer("numora_s", game))
        self.assertTrue(wait_for(lambda: frame_extents(self.env, settings), 10))

        def on_top():
            order = stacking(self.env)
            return all(order.index(settings) > order.index(w)
                       for w in self.display.windows("Numora") + [server] if w in order)
        self.assertTrue(wait_for(on_top, 10), stacking(self.env))
        self.shot("settings-above-launcher.png")

    def test_connecting_shows_and_esc_gives_up_at_once(self):
        # A listener whose queue is full: the kernel drops further SYNs, so a
        # connection to it stays being made, as to a host that does not answer.
        listener = socket.socket()
        listener.bind(("127.0.0.1", self.port))
        listener.listen(0)
        filler = socket.create_connection(("127.0.0.1", self.port))
        try:
            cwd = self.client_folder()
            with open(os.path.join(cwd, "connect_set.dat"), "wb") as f:
                f.write(b"127.0.0.1\nken\n")
            client = rp.Process([os.path.join(rp.DIST, "bin", "numora_c")], cwd, self.env,
                                name="client")
            self.processes.append(client)
            dialog = self.display.window(DIALOG)
            self.display.keys(dialog, "Return")
            pressed = time.monotonic()
            connecting = self.display.window(DIALOG + " - 接続中…", 10)
            self.assertTrue(wait_for(lambda: syn_sent_to(self.port) == 1, 10))
            self.shot("connecting.png")
            self.display.keys(connecting, "Escape")
            box = self.display.window(GAME, 10)
            # Given up before the connection's own time limit (10 s) ran out.
            self.assertLess(time.monotonic() - pressed, 8)
            self.assertEqual(syn_sent_to(self.port), 0, "the attempt was closed")
            self.assertEqual(self.display.windows(DIALOG), [])
            self.display.keys(box, "Return")
            self.assertTrue(wait_for(lambda: not client.running(), 20), client.output())
            self.assertEqual(client.proc.returncode, 0)
            self.assertFalse(os.path.exists(os.path.join(cwd, "data.tmp")))
        finally:
            filler.close()
            listener.close()


if __name__ == "__main__":
    rp.main()
