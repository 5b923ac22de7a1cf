#!/usr/bin/env python3
"""LAN discovery with the real programs: the headless server answering over
UDP, and the real client's connect dialog coming back after a refused
connection. Every wait ends as soon as what it waits for has happened."""

import errno
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_programs_test as rp  # noqa: E402
from rawpeers import free_port, wait_for  # noqa: E402

QUERY_SIZE = 128


def query(version=1, magic=b"NMRD", kind=b"Q"):
    head = magic + bytes([version]) + kind
    return head + bytes(QUERY_SIZE - len(head))


def parse_answer(data):
    """(name, version, players, running) of a well-formed answer, else None."""
    if len(data) > QUERY_SIZE or data[:6] != b"NMRD\x01A":
        return None
    players, running, vlen = data[6], data[7], data[8]
    version = data[9:9 + vlen]
    nlen = data[9 + vlen]
    name = data[10 + vlen:10 + vlen + nlen]
    if 10 + vlen + nlen != len(data):
        return None
    return name.decode("cp932"), version.decode("ascii"), players, bool(running)


class Asker:
    """A UDP socket of its own that asks the server on the test's port."""

    def __init__(self, port, source="127.0.0.1"):
        self.port = port
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((source, 0))
        self.sock.setblocking(False)

    def send(self, data):
        self.sock.sendto(data, ("127.0.0.1", self.port))

    def answers(self):
        out = []
        while True:
            try:
                out.append(self.sock.recv(65536))
            except BlockingIOError:
                return out

    def close(self):
        self.sock.close()


def udp_port_is_taken(port):
    """True while some socket holds the UDP port (ours binds without sharing)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.bind(("0.0.0.0", port))
            return False
        except OSError as e:
            if e.errno == errno.EADDRINUSE:
                return True
            raise


class ServerDiscoveryTest(rp.RealProgramsBase):
    def asker(self, source="127.0.0.1"):
        a = Asker(self.port, source)
        self.addCleanup(a.close)
        return a

    def test_the_server_answers_under_its_name_and_ignores_bad_datagrams(self):
        server = self.start_server(["--name", "ホスト", "--cpu", "達人"])
        # The answering socket is bound just after the listening line is logged;
        # a datagram sent before it would be lost, as UDP loses it.
        self.assertTrue(wait_for(lambda: udp_port_is_taken(self.port), 10))
        good = self.asker()
        good.send(query())
        got = []
        self.assertTrue(wait_for(lambda: got.extend(good.answers()) or got, 10))
        self.assertEqual(parse_answer(got[0]), ("ホスト", "1.65", 1, False))
        self.assertLessEqual(len(got[0]), QUERY_SIZE)
        log_before = server.output()

        bad = self.asker()
        for datagram in [b"", b"N", bytes(65507), query() + bytes(65507 - QUERY_SIZE),
                         query(magic=b"XMRD"), query(version=2), query()[:-1],
                         query(kind=b"A")]:
            bad.send(datagram)
        # A good query from another address is read after all of them.
        marker = self.asker("127.0.0.2")
        marker.send(query())
        answered = []
        self.assertTrue(wait_for(lambda: answered.extend(marker.answers()) or answered, 10))
        self.assertEqual(bad.answers(), [])
        # The sender of the garbage is still answered when it asks properly.
        bad.send(query())
        again = []
        self.assertTrue(wait_for(lambda: again.extend(bad.answers()) or again, 10))
        self.assertEqual(parse_answer(again[0]), ("ホスト", "1.65", 1, False))
        # Neither the queries nor the answers are in the server's log.
        self.assertEqual(server.output(), log_before)

    def test_no_discovery_leaves_the_udp_port_alone(self):
        self.start_server(["--no-discovery"])
        self.assertFalse(udp_port_is_taken(self.port))

    def test_without_a_name_the_server_answers_under_the_host_name(self):
        self.start_server([])
        self.assertTrue(wait_for(lambda: udp_port_is_taken(self.port), 10))
        a = self.asker()
        a.send(query())
        got = []
        self.assertTrue(wait_for(lambda: got.extend(a.answers()) or got, 10))
        self.assertEqual(parse_answer(got[0]), (socket.gethostname(), "1.65", 0, False))


class ClientReconnectTest(rp.OnXvfb):
    """The real client whose connection is refused gets its dialog back."""

    def test_a_refused_connection_brings_the_dialog_back_with_what_was_typed(self):
        cwd = self.folder("client")
        self.env["NUMORA_PORT"] = str(free_port())  # nobody listens there
        client = rp.Process([os.path.join(rp.DIST, "bin", "numora_c")], cwd, self.env,
                            name="client")
        self.processes.append(client)
        dialog = self.display.window("通信設定")
        self.display.xdotool("windowfocus", "--sync", dialog)
        self.display.xdotool("type", "--delay", "30", "ken")
        self.display.xdotool("key", "Return")
        # The connect-failure box, then the dialog again; no game window.
        box = self.display.window("Numora")
        self.display.keys(box, "Return")
        self.assertTrue(wait_for(lambda: not self.display.windows("Numora")
                                 and self.display.windows("通信設定"), 20))
        self.assertTrue(client.running())
        with open(os.path.join(cwd, "connect_set.dat"), "rb") as f:
            self.assertEqual(f.read(), b"localhost\nken\n")
        # Closing the dialog now ends the client the usual way.
        self.display.keys(self.display.window("通信設定"), "Escape")
        self.display.keys(self.display.window("Numora"), "Return")
        self.assertTrue(wait_for(lambda: not client.running(), 20))
        self.assertFalse(os.path.exists(os.path.join(cwd, "data.tmp")),
                         "no chat window for a connection never up")


class ChatRefusedTest(rp.OnXvfb):
    def test_the_chat_window_says_its_connection_failed_and_stays(self):
        cwd = self.folder("chat")
        self.env["NUMORA_PORT"] = str(free_port())  # nobody listens there
        with open(os.path.join(cwd, "data.tmp"), "wb") as f:
            f.write(b"ken\n127.0.0.1\n")
        chat = rp.Process([os.path.join(rp.DIST, "chat")], cwd, self.env, name="chat")
        self.processes.append(chat)
        # The window and, over it, the box with the same caption.
        self.assertTrue(wait_for(lambda: len(self.display.windows("チャットウィンドウ")) == 2,
                                 20), chat.output())
        self.display.xdotool("key", "Return")
        self.assertTrue(wait_for(lambda: len(self.display.windows("チャットウィンドウ")) == 1,
                                 20))
        self.assertTrue(chat.running())


if __name__ == "__main__":
    rp.main()
