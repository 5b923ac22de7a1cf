#!/usr/bin/env python3
"""LAN discovery with the real programs: the headless server answering over
UDP, the real client's connect dialog searching loopback only (checked under
strace), the dialog coming back after a refused connection, and the help of
every program. Every wait ends as soon as what it waits for has happened.

Every program here runs with NUMORA_DISCOVERY=loopback (rawpeers sets it), as
in every test: nothing a test starts may send to the machine's network."""

import errno
import ipaddress
import os
import re
import signal
import socket
import subprocess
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


def udp_bindings(port):
    """The local addresses the UDP sockets of this machine hold the port on."""
    found = []
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        with open(table) as f:
            for row in f.read().splitlines()[1:]:
                address, bound_port = row.split()[1].rsplit(":", 1)
                if int(bound_port, 16) != port:
                    continue
                raw = bytes.fromhex(address)
                # The kernel prints each 32-bit word in host order (little-endian here).
                words = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
                found.append(str(ipaddress.ip_address(words)))
    return found


def udp_socket_inodes(pid):
    """The inodes of the UDP sockets a process holds."""
    udp = set()
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        with open(table) as f:
            udp.update(row.split()[9] for row in f.read().splitlines()[1:])
    held = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if link.startswith("socket:["):
            held.add(link[len("socket:["):-1])
    return held & udp


def traced_by(pid):
    """The processes that the tracer pid follows."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/status" % entry) as f:
                status = f.read()
        except OSError:
            continue
        for line in status.splitlines():
            if line.startswith("TracerPid:") and int(line.split()[1]) == pid:
                found.append(int(entry))
    return found


# A socket address as strace prints it, for IPv4 and IPv6.
INET4 = re.compile(r'sa_family=AF_INET, sin_port=htons\((\d+)\), sin_addr=inet_addr\("([^"]*)"\)')
INET6 = re.compile(r'sa_family=AF_INET6, sin6_port=htons\((\d+)\),.*?inet_pton\(AF_INET6, "([^"]*)"')


def destinations(strace_log):
    """(address, port) of every IPv4 and IPv6 address in the traced calls. An
    address strace printed in a form not read here fails the test."""
    with open(strace_log, encoding="utf-8", errors="replace") as f:
        text = f.read()
    found = [(a, int(p)) for p, a in INET4.findall(text) + INET6.findall(text)]
    printed = len(re.findall(r"sa_family=AF_INET6?\b", text))
    if printed != len(found):
        raise AssertionError("%d internet addresses in the trace, %d read:\n%s"
                             % (printed, len(found), text[-3000:]))
    return found


def is_loopback(address):
    ip = ipaddress.ip_address(address)
    if ip.version == 6 and ip.ipv4_mapped:
        ip = ip.ipv4_mapped
    return ip.is_loopback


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
        cases = [
            # (case, arguments, NUMORA_DISCOVERY)
            ("--no-discovery", ["--no-discovery"], "loopback"),
            ("NUMORA_DISCOVERY=off", [], "off"),
        ]
        for case, args, setting in cases:
            with self.subTest(case):
                self.port = free_port()
                self.env.update(NUMORA_PORT=str(self.port), NUMORA_DISCOVERY=setting)
                server = self.start_server(args)
                self.assertFalse(udp_port_is_taken(self.port))
                self.assertEqual(udp_bindings(self.port), [])
                server.stop()
                self.processes.remove(server)

    def test_on_loopback_the_server_answers_on_127_0_0_1_only(self):
        # Bound there, it cannot even hear a query from the network, let alone
        # answer one.
        self.start_server([])
        self.assertTrue(wait_for(lambda: udp_bindings(self.port), 10))
        self.assertEqual(udp_bindings(self.port), ["127.0.0.1"])

    def test_without_a_name_the_server_answers_under_the_host_name(self):
        self.start_server([])
        self.assertTrue(wait_for(lambda: udp_port_is_taken(self.port), 10))
        a = self.asker()
        a.send(query())
        got = []
        self.assertTrue(wait_for(lambda: got.extend(a.answers()) or got, 10))
        self.assertEqual(parse_answer(got[0]), (socket.gethostname(), "1.65", 0, False))


class ClientSendsNothingBeyondLoopbackTest(rp.OnXvfb):
    """The real client started as every test starts it, with its connect
    dialog searching for servers: under strace, every address it sends to or
    connects to must be a loopback one."""

    TRACED = "trace=sendto,sendmsg,sendmmsg,connect"

    def start_traced_client(self, args=(), env=None):
        cwd = self.folder("client")
        log = os.path.join(self.dir, "strace.log")
        tracer = rp.Process(["strace", "-f", "-qq", "-e", self.TRACED, "-e", "signal=none",
                             "-o", log, os.path.join(rp.DIST, "bin", "numora_c")] + list(args),
                            cwd, env or self.env, name="strace")
        self.processes.append(tracer)
        return tracer, log

    def end_traced_client(self, tracer):
        # strace ends when the last process it follows has: the client, and
        # whatever the client started, which may have left its parent (a
        # daemon) and so be nobody's child any more.
        for pid in traced_by(tracer.proc.pid):
            os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait_for(lambda: not tracer.running(), 30), tracer.output())

    def test_the_connect_dialog_queries_loopback_and_nothing_else(self):
        tracer, log = self.start_traced_client()
        self.display.window("通信設定", 60)
        queries = []

        def some_queries_sent():
            queries[:] = [(a, p) for a, p in destinations(log)
                          if p == self.port and is_loopback(a)]
            return len(queries) >= 3
        try:
            self.assertTrue(wait_for(some_queries_sent, 60, 0.1), tracer.output())
        finally:
            self.end_traced_client(tracer)
        outside = sorted({"%s port %d" % d for d in destinations(log) if not is_loopback(d[0])})
        self.assertEqual(outside, [], "sent beyond loopback")

    def test_without_discovery_the_client_holds_no_udp_socket(self):
        cases = [
            # (case, arguments, NUMORA_DISCOVERY)
            ("--no-discovery", ["--no-discovery"], "loopback"),
            ("NUMORA_DISCOVERY=off", [], "off"),
        ]
        for case, args, setting in cases:
            with self.subTest(case):
                client = rp.Process([os.path.join(rp.DIST, "bin", "numora_c")] + args,
                                    self.folder(setting), dict(self.env, NUMORA_DISCOVERY=setting),
                                    name="client")
                self.processes.append(client)
                # The search would have started with the dialog, before it shows.
                dialog = self.display.window("通信設定", 60)
                self.assertEqual(udp_socket_inodes(client.proc.pid), set())
                self.display.keys(dialog, "Escape")
                self.display.keys(self.display.window("Numora"), "Return")
                self.assertTrue(wait_for(lambda: not client.running(), 20))


class HelpTest(rp.RealProgramsBase):
    """Every program's --help, without a display: it comes before anything
    else starts, and tells about the discovery setting."""

    PROGRAMS = [os.path.join("bin", "numora_s"), os.path.join("bin", "numora_c"), "chat",
                "NumoraLauncher"]

    def test_every_program_explains_itself_without_a_display(self):
        env = {k: v for k, v in self.env.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        for program in self.PROGRAMS:
            with self.subTest(program):
                cwd = self.folder(os.path.basename(program))
                result = subprocess.run([os.path.join(rp.DIST, program), "--help"], cwd=cwd,
                                        env=env, capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("Usage:", result.stdout)
                self.assertIn("NUMORA_DISCOVERY", result.stdout)
                self.assertEqual(os.listdir(cwd), [], "the help touches no file")

    def test_an_unknown_argument_is_refused(self):
        env = dict(self.env, QT_QPA_PLATFORM="offscreen")
        for program in self.PROGRAMS[1:]:
            with self.subTest(program):
                cwd = self.folder(os.path.basename(program))
                result = subprocess.run([os.path.join(rp.DIST, program), "--no-such-thing"],
                                        cwd=cwd, env=env, capture_output=True, text=True,
                                        timeout=60)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("--no-such-thing", result.stderr)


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
