"""What the end-to-end tests, the benchmarks and the screenshot scripts share:
raw game windows played by script, what Linux tells about a server process and
its connections, and the environment every program they start runs with.

Every wait waits for its condition, with a deadline; nothing sleeps for a
fixed time to let something happen.
"""

import fcntl
import os
import socket
import time

# Every program started from a script that imports this module looks for
# servers, and answers, on loopback only: nothing a test, benchmark or
# screenshot starts may send to the machine's network. The started programs
# inherit it (and pass it on to the programs they start in turn).
os.environ["NUMORA_DISCOVERY"] = "loopback"

# The seven parts of a question a game window collects; "NN" counts as "NO".
QUESTION_PARTS = {b"Q:", b"1A", b"2A", b"3A", b"4A", b"QT", b"NO"}


def cp932(text):
    return text.encode("cp932")


# Ports handed out by free_port, each held by a lock on a file here for as
# long as the process that took it lives.
PORT_LOCKS = os.path.join("/tmp", "numora-test-ports")
_ports_held = []


def _port_range():
    """Loopback ports outside the kernel's range for outgoing connections."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(n) for n in f.read().split())
    except (OSError, ValueError):
        low, high = 32768, 60999
    below, above = (10000, low), (high + 1, 65536)
    return max(below, above, key=lambda r: r[1] - r[0])


def free_port():
    """A loopback port nothing listens on, for a program this process starts.

    Not the kernel's pick for port 0: that comes from the range outgoing
    connections take their ports from, and on a busy machine (a browser, a
    test with hundreds of viewers) one of them can take it before the program
    listens there, and the program cannot start. So the port is drawn outside
    that range, and a lock on a file keeps every other test of ours off it
    while this process lives."""
    os.makedirs(PORT_LOCKS, exist_ok=True)
    first, end = _port_range()
    start = first + (os.getpid() * 7919 + len(_ports_held) * 101) % (end - first)
    for i in range(end - first):
        port = first + (start - first + i) % (end - first)
        fd = os.open(os.path.join(PORT_LOCKS, str(port)), os.O_RDWR | os.O_CREAT, 0o666)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            with socket.socket() as s:
                s.bind(("127.0.0.1", port))
        except OSError:
            os.close(fd)
            continue
        _ports_held.append(fd)
        return port
    raise RuntimeError("no free loopback port")


def wait_for(condition, limit, step=0.02):
    """True once condition() holds; False when the limit (seconds) passes first."""
    deadline = time.monotonic() + limit
    while True:
        if condition():
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(step)


class Player:
    """Plays a connection's game window as the real one does: ready at once,
    "QO" when all seven parts of a question are in, an answer at "RG" when the
    question is its to answer, a stop of its own roulette, and a reply to every
    ping. While hold() is true, an answer waits.

    peer is anything with messages (a list of (time, message)), send(message)
    and closed."""

    def __init__(self, peer, hold=lambda: False):
        self.peer = peer
        self.hold = hold
        self.seen = 0
        self.slot = None
        self.parts = set()
        self.may_answer = False
        self.owes_answer = False
        self.answers = 0
        self.questions = 0

    def react(self):
        messages = self.peer.messages
        while self.seen < len(messages):
            message = messages[self.seen][1]
            self.seen += 1
            code = message[:2]
            if code == b"YI":
                self.slot = int(message[2:])
            elif code in (b"WS", b"WG"):
                self.peer.send(b"GO")
            elif code == b"GS":
                self.parts.clear()
                self.may_answer = False
                self.questions += 1
            elif code in QUESTION_PARTS or code == b"NN":
                self.parts.add(b"NO" if code == b"NN" else code)
                self.may_answer = self.may_answer or code == b"NO"
                if len(self.parts) == len(QUESTION_PARTS):
                    self.peer.send(b"QO")
            elif code == b"RG" and self.may_answer:
                self.owes_answer = True
            elif code in (b"GR", b"BR") and self.slot is not None and \
                    message[2:] == str(self.slot).encode():
                self.peer.send(b"RR5")
            elif code == b"PG" and self.slot is not None:
                self.peer.send(b"RP%d" % self.slot)
        if self.owes_answer and not self.hold() and not self.peer.closed:
            self.owes_answer = False
            self.answers += 1
            self.peer.send(b"A:0,900")

    def count(self, code):
        return sum(1 for _, m in self.peer.messages if m[:2] == code)


def tcp_rows():
    """The fields of every TCP connection of this machine, from
    /proc/net/tcp{,6}: local and remote address at 1 and 2, state at 3."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except FileNotFoundError:
            continue
        for row in rows:
            yield row.split()


def port_of(address):
    return int(address.rsplit(":", 1)[1], 16)


def tcp_row(server_port, peer_port):
    """(state, tx_queue, rx_queue) of the server's end of the connection from
    peer_port; state "01" is established. None once the server's end is gone."""
    for fields in tcp_rows():
        if port_of(fields[1]) == server_port and port_of(fields[2]) == peer_port:
            tx, rx = fields[4].split(":")
            return fields[3], int(tx, 16), int(rx, 16)
    return None


def rss_kib(pid):
    """The resident memory of a process, in KiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class ScriptedServer:
    """A listening socket on loopback whose connections a test answers by
    hand, told apart by their handshake. Each accepted socket is wrapped in
    connection(sock), which reads what came with pump() and gives the first
    message with first_message() (None while nothing has come)."""

    def __init__(self, port, connection):
        self.listener = socket.create_server(("127.0.0.1", port))
        self.listener.setblocking(False)
        self.connection = connection
        self.connections = []

    def pump(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except BlockingIOError:
                break
            self.connections.append(self.connection(sock))
        for c in self.connections:
            c.pump()

    def by_handshake(self, prefix, limit=30):
        found = []

        def look():
            self.pump()
            found[:] = [c for c in self.connections
                        if (c.first_message() or b"").startswith(prefix)]
            return bool(found)
        if not wait_for(look, limit):
            raise AssertionError("no connection with %r" % prefix)
        return found[0]

    def close(self):
        for c in self.connections:
            c.sock.close()
        self.listener.close()
