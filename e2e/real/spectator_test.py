#!/usr/bin/env python3
"""The spectators' big screen of the real headless server.

BigScreenTest opens the page in headless Chromium (through Selenium) while
three CPU players and one scripted player play a whole game, and follows it
from the waiting places to the podium; a second browser opened mid-game must
show the same standings at once. BigScreenTimingTest checks what the room
sees and when: the results no sooner than the players' windows show them,
the server's end or loss said within 2 s with nothing counting on, a lost
player marked, the texts that matter at about 32 px at 1920 x 1080 and the
chart's texts apart (pictures "screen-*.png"). BadViewersTest throws broken and hostile
viewers at the web port over loopback, and the game must play on to its
results each time.

Chromium reaches nothing but loopback: every host name fails to resolve and
every other address goes to a proxy on 127.0.0.1 that is not there.

Set NUMORA_SPECTATOR_SHOTS to a folder to keep a screenshot of each state.

    /usr/bin/python3 e2e/real/spectator_test.py --dist build/dist [unittest args]
"""

import base64
import csv
import os
import re
import socket
import struct
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import real_programs_test  # noqa: E402
from rawpeers import Player, free_port, tcp_row, wait_for  # noqa: E402
from real_programs_test import RealProgramsBase  # noqa: E402

CPUS = ["--cpu", "達人", "--cpu", "つよい", "--cpu", "ふつう"]
MAX_VIEWERS = 64
SCREEN = re.compile(r"観戦画面: http://([0-9.]+):(\d+)/")


def http(port, request, limit=15):
    """Sends raw request bytes; the status code of the answer, or None when the
    server closed the connection without one."""
    with socket.create_connection(("127.0.0.1", port), timeout=limit) as s:
        s.sendall(request)
        data = b""
        deadline = time.monotonic() + limit
        while b"\r\n" not in data and time.monotonic() < deadline:
            try:
                chunk = s.recv(4096)
            except (ConnectionResetError, socket.timeout):
                break
            if not chunk:
                break
            data += chunk
    m = re.match(rb"HTTP/1\.[01] (\d{3})", data)
    return int(m.group(1)) if m else None


def gone(server_port, peer_port):
    """True once the server has closed its end of the connection from peer_port."""
    row = tcp_row(server_port, peer_port)
    return row is None or row[0] != "01"


def get(port, path):
    return http(port, b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")


class Viewer:
    """A WebSocket viewer on a raw socket: the upgrade, the server's text
    frames, and heartbeats when asked."""

    def __init__(self, port, path=b"/feed", receive_buffer=None, source="127.0.0.1"):
        self.sock = socket.socket()
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(10)
        # To the server, each loopback address is a machine of its own.
        self.sock.bind((source, 0))
        self.sock.connect(("127.0.0.1", port))
        self.local_port = self.sock.getsockname()[1]
        key = base64.b64encode(os.urandom(16))
        self.sock.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          b"Upgrade: websocket\r\nConnection: Upgrade\r\n"
                          b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + key + b"\r\n\r\n")
        self.buffer = b""
        self.status = None
        self.closed = False
        self.frames = []

    def read_status(self, limit=20):
        deadline = time.monotonic() + limit
        while b"\r\n\r\n" not in self.buffer and time.monotonic() < deadline:
            if not self._recv():
                break
        m = re.match(rb"HTTP/1\.[01] (\d{3})", self.buffer)
        if b"\r\n\r\n" in self.buffer:
            self.buffer = self.buffer.split(b"\r\n\r\n", 1)[1]
        self.status = int(m.group(1)) if m else None
        return self.status

    def _recv(self):
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return False
        except OSError:
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        self.buffer += chunk
        return True

    def pump(self):
        """Reads what has come without waiting; the text frames go to frames."""
        self.sock.setblocking(False)
        try:
            while not self.closed:
                try:
                    chunk = self.sock.recv(65536)
                except BlockingIOError:
                    break
                except OSError:
                    chunk = b""
                if not chunk:
                    self.closed = True
                    break
                self.buffer += chunk
        finally:
            self.sock.setblocking(True)
            self.sock.settimeout(10)
        while len(self.buffer) >= 2:
            length = self.buffer[1] & 0x7F
            head = 2
            if length == 126:
                if len(self.buffer) < 4:
                    break
                length, head = struct.unpack(">H", self.buffer[2:4])[0], 4
            elif length == 127:
                if len(self.buffer) < 10:
                    break
                length, head = struct.unpack(">Q", self.buffer[2:10])[0], 10
            if len(self.buffer) < head + length:
                break
            opcode = self.buffer[0] & 0x0F
            payload = self.buffer[head:head + length]
            self.buffer = self.buffer[head + length:]
            if opcode == 1:
                self.frames.append(payload.decode("utf-8"))
            elif opcode == 8:
                self.closed = True

    def heartbeat(self):
        mask = os.urandom(4)
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(b"."))
        try:
            self.sock.sendall(bytes([0x81, 0x80 | len(payload)]) + mask + payload)
        except OSError:
            self.closed = True

    def close(self):
        self.sock.close()


class SpectatorBase(RealProgramsBase):

    def setUp(self):
        super().setUp()
        self.players = []
        self.viewers = []

    def tearDown(self):
        for v in self.viewers:
            v.close()
        super().tearDown()

    def start_game_server(self, args, options=b""):
        """The headless server with the big screen on a free port; the game's
        three CPU players wait for one scripted player."""
        self.web_port = free_port()
        server = self.start_server(args + CPUS + ["--web-port", str(self.web_port)], options)
        self.assertTrue(wait_for(lambda: SCREEN.search(server.output()), 15), server.output())
        self.assertEqual(int(SCREEN.search(server.output()).group(2)), self.web_port)
        return server

    def join(self, name=b"ken"):
        player = Player(self.peer(b"CG/" + name + b"/1.65"))
        self.players.append(player)
        return player

    def play_until(self, condition, limit, also=None):
        def check():
            for p in self.players:
                p.react()
            if also:
                also()
            return condition()
        return self.pump_until(check, limit)

    def play_to_results(self, server, limit=240, also=None):
        done = lambda: all(p.peer.has(b"YR") or p.peer.closed for p in self.players)
        self.assertTrue(self.play_until(done, limit, also), server.output()[-3000:])
        for p in self.players:
            self.assertTrue(p.peer.has(b"YR"), p.peer.messages[-10:])
        self.assertTrue(server.running(), server.output()[-2000:])

    def viewer(self, **kwargs):
        v = Viewer(self.web_port, **kwargs)
        self.viewers.append(v)
        return v

    @staticmethod
    def following(viewers):
        """Reads for the viewers and says they are there every few seconds, as the page does."""
        beat = [time.monotonic()]

        def follow():
            if time.monotonic() - beat[0] >= 5:
                beat[0] = time.monotonic()
                for v in viewers:
                    v.heartbeat()
            for v in viewers:
                v.pump()
        return follow


class BrowserBase(SpectatorBase):
    """A game server with headless Chromium windows on its page, at the size
    of the screen they stand for; pictures go to the folder named by the
    variable shots_variable, or to the test's own."""

    size = (1920, 1080)
    shots_variable = "NUMORA_SPECTATOR_SHOTS"

    def setUp(self):
        super().setUp()
        self.browsers = []
        self.shots = os.environ.get(self.shots_variable) or self.folder("shots")

    def tearDown(self):
        for b in self.browsers:
            b.quit()
        super().tearDown()

    def browser(self):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        width, height = self.size
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                         "--window-size=%d,%d" % (width, height), "--hide-scrollbars",
                         "--user-data-dir=" + tempfile.mkdtemp(dir=self.dir),
                         "--no-first-run", "--no-default-browser-check",
                         "--disable-background-networking", "--disable-component-update",
                         "--disable-sync", "--disable-default-apps", "--disable-extensions",
                         "--disable-features=Translate,OptimizationHints,MediaRouter",
                         "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                         "--proxy-server=127.0.0.1:9"):
            options.add_argument(argument)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.browsers.append(driver)
        # The screen's own size, whatever the window around it takes.
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": width, "height": height, "deviceScaleFactor": 1,
                                "mobile": False})
        return driver


class BigScreenTest(BrowserBase):
    """The projector's page through a whole game."""

    def browser(self):
        driver = super().browser()
        driver.get("http://127.0.0.1:%d/" % self.web_port)
        return driver

    @staticmethod
    def screen(driver):
        """What the page shows: its phase, the sequence of its state, the
        standings, the podium and a few details, read in one go."""
        return driver.execute_script("""
            const text = (s) => Array.from(document.querySelectorAll(s), (e) => e.textContent);
            return {
              phase: document.body.dataset.phase || "",
              seq: document.body.dataset.seq || "",
              link: document.getElementById("link").textContent,
              standings: Array.from(document.querySelectorAll("#table .card"),
                                    (c) => [c.dataset.name || "", c.dataset.score || ""]),
              podium: Array.from(document.querySelectorAll("[data-rank]"),
                                 (e) => [Number(e.dataset.rank), e.dataset.name, e.dataset.score]),
              cpu: document.querySelectorAll(".place .badge").length,
              free: document.querySelectorAll(".place.empty").length,
              question: text("#stage .question").join(""),
              choices: text("#stage .choice b"),
              judgeRows: document.querySelectorAll("#stage .judge tr").length,
              stopped: document.querySelectorAll("#stage .spin .outcome:not(.spinning)").length,
              chartLines: document.querySelectorAll("#stage svg.chart path").length,
            };""")

    def shot(self, driver, name):
        driver.save_screenshot(os.path.join(self.shots, "spectator-%s.png" % name))

    def test_the_page_follows_a_whole_game_and_a_late_viewer_catches_up_at_once(self):
        # Two levels of two questions, every second one a roulette question.
        server = self.start_game_server(["--levels", "1-2", "--questions", "2", "--seed", "7",
                                         "--results", "games.csv", "--linger", "60"],
                                        b"r_number 2\n")
        first = self.browser()
        self.assertTrue(wait_for(lambda: self.screen(first)["cpu"] == 3, 30),
                        self.screen(first))
        waiting = self.screen(first)
        self.assertEqual((waiting["phase"], waiting["free"]), ("waiting", 1), waiting)
        self.shot(first, "waiting")

        self.join()
        seen = [waiting["phase"]]
        shot = set()
        late = []

        def watch():
            s = self.screen(first)
            if not seen or seen[-1] != s["phase"]:
                seen.append(s["phase"])
            phase = s["phase"]
            if phase == "question" and "＝" in s["question"] and "question" not in shot:
                self.assertEqual(len([c for c in s["choices"] if c]), 4, s)
                self.shot(first, "question")
                shot.add(phase)
            elif phase == "judged" and s["judgeRows"] == 4 and "judged" not in shot:
                self.shot(first, "judged")
                shot.add(phase)
            elif phase == "roulette" and s["stopped"] >= 1 and "roulette" not in shot:
                self.shot(first, "roulette")
                shot.add(phase)
            # A viewer who comes in the middle of the game.
            if not late and "judged" in shot and phase in ("question", "judged"):
                late.append(self.browser())
                opened = time.monotonic()
                def same():
                    a, b = self.screen(first), self.screen(late[0])
                    return a["seq"] == b["seq"] and a["standings"] == b["standings"] \
                        and b["phase"] == a["phase"] and a["seq"] != ""
                self.assertTrue(wait_for(same, 10), (self.screen(first), self.screen(late[0])))
                late.append(time.monotonic() - opened)

        self.play_to_results(server, 300, also=watch)
        self.assertTrue(wait_for(lambda: self.screen(first)["phase"] == "results"
                                 and len(self.screen(first)["podium"]) == 4, 30),
                        self.screen(first))
        watch()
        final = self.screen(first)
        self.assertGreaterEqual(final["chartLines"], 4, final)
        self.shot(first, "results")

        # The states in the order they came.
        order = [p for p in seen if p in ("waiting", "ready", "question", "judged", "roulette",
                                          "results")]
        for before, after in (("waiting", "question"), ("question", "judged"),
                              ("judged", "roulette"), ("roulette", "results")):
            self.assertIn(before, order)
            self.assertIn(after, order)
            self.assertLess(order.index(before), len(order) - 1 - order[::-1].index(after), order)
        self.assertEqual(shot, {"question", "judged", "roulette"}, seen)
        self.assertTrue(late and late[1] < 10, late)

        # The podium is the server's own record of the game.
        path = os.path.join(self.folder("server"), "games.csv")
        self.assertTrue(wait_for(lambda: os.path.exists(path), 10))
        with open(path, newline="", encoding="utf-8-sig") as f:
            rows = list(csv.DictReader(f))
        podium = sorted(final["podium"])
        self.assertEqual([(r["rank"], r["name"], r["score"]) for r in rows],
                         [(str(rank), name, score) for rank, name, score in podium])
        # And the late viewer sees the same results.
        self.assertTrue(wait_for(lambda: sorted(self.screen(late[0])["podium"]) == podium, 10))

    def test_the_page_comes_back_by_itself_when_the_server_restarts(self):
        first_server = self.start_game_server(["--linger", "0"])
        page = self.browser()
        self.assertTrue(wait_for(lambda: self.screen(page)["cpu"] == 3 and
                                 self.screen(page)["link"] == "受信中", 30), self.screen(page))
        # The server ends (no game runs, so at once when its input ends).
        first_server.proc.stdin.close()
        self.assertTrue(wait_for(lambda: not first_server.running(), 30),
                        first_server.output()[-2000:])
        self.assertTrue(wait_for(lambda: "再接続中" in self.screen(page)["link"], 30),
                        self.screen(page))
        # Another server on the same ports, with one CPU player only.
        second = self.start_server(["--cpu", "達人", "--web-port", str(self.web_port)])
        self.assertTrue(wait_for(lambda: SCREEN.search(second.output()), 15), second.output())
        self.assertTrue(wait_for(lambda: self.screen(page)["cpu"] == 1 and
                                 self.screen(page)["free"] == 3 and
                                 self.screen(page)["link"] == "受信中", 30), self.screen(page))


def fanfare_seconds():
    """How long the game windows play the results' fanfare before they show the results."""
    with open(os.path.join(real_programs_test.DIST, "snd", "FAN2.WAV"), "rb") as f:
        wav = f.read()
    return (len(wav) - 44) / struct.unpack("<I", wav[28:32])[0]


class Unready:
    """A peer whose player never says it is ready after a level: the break runs."""

    def __init__(self, peer):
        self.peer = peer

    def __getattr__(self, name):
        return getattr(self.peer, name)

    def send(self, message):
        if message == b"GO" and self.peer.has(b"WG"):
            return
        self.peer.send(message)


# Texts of the page, read in one go: the connection's state, when it last
# changed (the page's own clock, ms since the epoch), the countdowns there
# are, and the size of every text that matters, in CSS pixels at 1920 x 1080.
PAGE_STATE = """
  const sizes = {};
  const size = (key, e) => {
    const px = parseFloat(getComputedStyle(e).fontSize);
    if (!(key in sizes) || px < sizes[key]) sizes[key] = px;
  };
  for (const e of document.querySelectorAll("#table .info .mark")) size("answered", e);
  for (const e of document.querySelectorAll("#table .info span")) size("info", e);
  for (const e of document.querySelectorAll("#stage .choice small")) size("choiceLabel", e);
  for (const e of document.querySelectorAll("#stage .judge td")) size("judgeLine", e);
  for (const e of document.querySelectorAll("#stage svg.chart text")) {
    const chart = e.ownerSVGElement;
    const scale = chart.getBoundingClientRect().width / chart.viewBox.baseVal.width;
    const px = parseFloat(e.getAttribute("font-size")) * scale;
    if (!("chart" in sizes) || px < sizes.chart) sizes.chart = px;
  }
  return {
    link: document.body.dataset.link || "",
    goneAt: Number(document.body.dataset.goneAt || 0),
    phase: document.body.dataset.phase || "",
    stage: document.getElementById("stage").textContent,
    countdowns: document.querySelectorAll("#count, #limit, #breakcount").length,
    limit: (document.getElementById("limit") || {}).textContent || "",
    breakcount: (document.getElementById("breakcount") || {}).textContent || "",
    sizes: sizes,
  };"""

# Every pair of the chart's texts that overlap, from the boxes the browser drew them in.
CHART_OVERLAPS = """
  const boxes = Array.from(document.querySelectorAll("#stage svg.chart text"), (t) => {
    const r = t.getBoundingClientRect();
    return { text: t.textContent, left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  });
  const out = [];
  for (let i = 0; i < boxes.length; i++)
    for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i], b = boxes[j];
      if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
        out.push([a.text, b.text]);
    }
  return [boxes.length, out];"""


class BigScreenTimingTest(BrowserBase):
    """What the room sees, and when: the results with the players, the
    server's end at once, every text readable from the back."""

    def page(self):
        driver = self.browser()
        driver.get("http://127.0.0.1:%d/" % self.web_port)
        return driver

    def state(self, driver):
        return driver.execute_script(PAGE_STATE)

    def shot(self, driver, name):
        driver.save_screenshot(os.path.join(self.shots, "screen-%s.png" % name))

    def test_the_results_show_when_the_players_windows_show_them_and_every_text_is_large(self):
        # One level of two questions, the second a roulette question: the
        # leader's line ends at the top, under the last roulette band.
        server = self.start_game_server(["--levels", "1-1", "--questions", "2", "--seed", "3"],
                                        b"r_number 2\n")
        page = self.page()
        # When the page turns to the results, by its own clock.
        page.execute_script("""
            new MutationObserver(() => {
              if (document.body.dataset.phase === "results" && !window.resultsAt)
                window.resultsAt = Date.now();
            }).observe(document.body, { attributes: true, attributeFilter: ["data-phase"] });""")
        measured = {}

        def measure():
            if "judged" in measured:
                return  # the players' messages are then read as they come
            s = self.state(page)
            if s["phase"] == "question" and "answered" in s["sizes"] and "choiceLabel" in s["sizes"] \
                    and "question" not in measured:
                measured["question"] = s["sizes"]
                self.shot(page, "question")
            if s["phase"] == "judged" and "judgeLine" in s["sizes"] and "judged" not in measured:
                measured["judged"] = s["sizes"]
                self.shot(page, "judged")

        player = self.join()
        player.hold = lambda: "question" not in measured
        self.play_to_results(server, 240, also=measure)
        gf = next(t for t, m in player.peer.messages if m.startswith(b"GF"))
        gf_wall = gf + (time.time() - time.monotonic())
        self.assertTrue(wait_for(lambda: page.execute_script("return window.resultsAt || 0"), 20),
                        self.state(page))
        shown = page.execute_script("return window.resultsAt") / 1000.0
        fanfare = fanfare_seconds()
        # Not a moment before the players' windows, and at once then.
        self.assertGreaterEqual(shown - gf_wall, fanfare - 0.05, (shown - gf_wall, fanfare))
        self.assertLess(shown - gf_wall, fanfare + 1.5, (shown - gf_wall, fanfare))
        self.assertTrue(wait_for(lambda: "chart" in self.state(page)["sizes"], 10))
        measured["results"] = self.state(page)["sizes"]
        self.shot(page, "results")

        # Nothing that matters under about 32 px at 1920 x 1080.
        self.assertEqual(set(measured), {"question", "judged", "results"}, measured)
        for phase, keys in (("question", ("answered", "info", "choiceLabel")),
                            ("judged", ("choiceLabel", "judgeLine", "info")),
                            ("results", ("chart",))):
            for key in keys:
                self.assertGreaterEqual(measured[phase].get(key, 0), 31.5, (phase, key, measured))
        # The chart's texts, the "ル" over the leader's name included, lie apart.
        count, overlaps = page.execute_script(CHART_OVERLAPS)
        self.assertGreater(count, 8)
        self.assertEqual(overlaps, [])

    def test_the_chart_lays_its_texts_apart_whatever_the_race(self):
        self.start_game_server([])
        page = self.page()
        self.assertTrue(wait_for(lambda: self.state(page)["phase"] == "waiting", 30))

        def series(slot, name, points, released=False):
            return {"slot": slot, "name": name, "colour": "#0000ff", "released": released,
                    "points": points}
        flat = [[q, 0] for q in range(0, 11)]
        cases = [
            ("four lines ending together under a roulette band",
             {"lastQuestion": 10, "totalQuestions": 10, "levels": [[1, 1, 5], [2, 6, 10]],
              "roulette": [5, 10], "scoreRange": [0, 0],
              "series": [series(s, "プレイヤー%d" % s, flat) for s in range(4)]}),
            ("a roulette question at every question, many of them",
             {"lastQuestion": 60, "totalQuestions": 60,
              "levels": [[l, 12 * l - 11, 12 * l] for l in range(1, 6)],
              "roulette": list(range(1, 61)), "scoreRange": [-3000, 9000],
              "series": [series(0, "とても長い名前のプレイヤーさん", [[0, 0], [60, 9000]]),
                         series(1, "b", [[0, 0], [60, 8990]]),
                         series(2, "c", [[0, 0], [30, -3000]], released=True)]}),
            ("one question per level",
             {"lastQuestion": 5, "totalQuestions": 5,
              "levels": [[l, l, l] for l in range(1, 6)], "roulette": [5],
              "scoreRange": [-150, 1200],
              "series": [series(0, "ken", [[0, 0], [5, 1200]]),
                         series(1, "bob", [[0, 0], [5, 1199]])]}),
        ]
        for name, c in cases:
            for width in (1180, 700, 340):
                with self.subTest(name, width=width):
                    page.execute_script("""
                        const stage = document.getElementById("stage");
                        stage.replaceChildren(chart(arguments[0], arguments[1]));""", c, width)
                    count, overlaps = page.execute_script(CHART_OVERLAPS)
                    self.assertGreater(count, 4)
                    self.assertEqual(overlaps, [])

    def test_a_player_whose_connection_is_lost_is_marked_until_it_comes_back(self):
        self.web_port = free_port()
        server = self.start_server(["--levels", "1-1", "--questions", "5", "--cpu", "達人",
                                    "--cpu", "つよい", "--web-port", str(self.web_port)])
        self.assertTrue(wait_for(lambda: SCREEN.search(server.output()), 15), server.output())
        page = self.page()
        self.join(b"ken")
        bob = self.join(b"bob")
        marked = lambda: page.execute_script("""
            const badges = (c) => Array.from(c.querySelectorAll(".badge")).find((b) => b.textContent === "切断");
            // Each with a mark that reads "切断" in a colour its ground has not.
            const readable = (e) => !!e && e.textContent === "切断" &&
              getComputedStyle(e).color !== getComputedStyle(e).backgroundColor;
            return Array.from(document.querySelectorAll("#table .card.dropped"),
                              (c) => c.dataset.name + " " + readable(badges(c)));""")
        self.assertTrue(self.play_until(lambda: bob.questions >= 1, 60), server.output()[-2000:])
        self.assertEqual(marked(), [])
        bob.peer.close()
        bob.peer.closed = True
        self.players.remove(bob)
        self.assertTrue(self.play_until(lambda: marked() == ["bob true"], 30), marked())
        self.shot(page, "dropped")
        # Back under the same name: no longer marked.
        self.join(b"bob")
        self.assertTrue(self.play_until(lambda: marked() == [], 30), marked())

    def gone_case(self, way, during):
        """A game with the page on it, in a question's countdown or the break;
        then the server ends (way "end") or dies (way "kill"). The page's state
        when it noticed, and how long after the end that was by its own clock."""
        levels = ["--levels", "1-2", "--questions", "1"]
        server = self.start_game_server(levels + ["--linger", "0"])
        page = self.page()
        peer = self.peer(b"CG/ken/1.65")
        player = Player(Unready(peer) if during == "break" else peer,
                        hold=lambda: during == "question")
        self.players.append(player)

        def counting():
            s = self.state(page)
            if during == "question":
                return s["phase"] == "question" and s["limit"].strip() not in ("", "10 秒")
            return s["phase"] == "break" and s["breakcount"] not in ("", "あと 180 秒")
        self.assertTrue(self.play_until(counting, 120), (self.state(page), server.output()[-2000:]))
        page.execute_script("""
            new MutationObserver(() => {
              if (document.body.dataset.link !== "live" && !document.body.dataset.goneAt)
                document.body.dataset.goneAt = String(Date.now());
            }).observe(document.body, { attributes: true, attributeFilter: ["data-link"] });""")
        self.shot(page, "before-%s-%s" % (way, during))
        ended_at = time.time()
        if way == "end":
            server.proc.stdin.write(b"end\n")
            server.proc.stdin.flush()
        else:
            server.proc.kill()
        self.assertTrue(wait_for(lambda: not server.running(), 30))
        self.assertTrue(wait_for(lambda: self.state(page)["goneAt"], 30), self.state(page))
        s = self.state(page)
        return page, s, s["goneAt"] / 1000.0 - ended_at

    def test_the_page_says_the_server_is_gone_within_2_s_and_nothing_counts_on(self):
        for way, during, expected, text in (
                ("end", "question", "ended", "サーバーが終了しました"),
                ("kill", "question", "waiting", "接続を待っています…"),
                ("end", "break", "ended", "サーバーが終了しました"),
                ("kill", "break", "waiting", "接続を待っています…")):
            with self.subTest(way=way, during=during):
                page, s, after = self.gone_case(way, during)
                self.assertLess(after, 2.0, s)
                self.assertEqual(s["link"], expected, s)
                self.assertIn(text, s["stage"])
                self.assertEqual(s["countdowns"], 0, s)
                self.shot(page, "gone-%s-%s" % (way, during))
                # Nothing on the page changes by itself from then on, the
                # attempts to connect again included: watched for two seconds
                # of the page's own clock.
                page.execute_script("""
                    window.changes = [];
                    window.watchedFrom = performance.now();
                    new MutationObserver((records) => {
                      for (const r of records)
                        window.changes.push(r.type + " " + (r.target.id || r.target.className || r.target.nodeName));
                    }).observe(
                        document.getElementById("screen"),
                        { subtree: true, childList: true, characterData: true });""")
                self.assertTrue(wait_for(lambda: page.execute_script(
                    "return performance.now() - window.watchedFrom > 2000"), 30))
                self.assertEqual(page.execute_script("return window.changes"), [])
                self.assertEqual(self.state(page)["link"], expected)
                for p in self.processes:
                    p.stop()
                self.processes.clear()
                for b in self.browsers:
                    b.quit()
                self.browsers.clear()
                self.players.clear()


class BadViewersTest(SpectatorBase):
    """Each case plays a short game while the web port is abused."""

    def short_game(self):
        server = self.start_game_server(["--levels", "1-1", "--questions", "3", "--linger", "30"])
        self.join()
        return server

    def test_a_taken_port_is_said_once_and_the_game_plays_on(self):
        taken = socket.create_server(("0.0.0.0", 0))
        port = taken.getsockname()[1]
        try:
            server = self.start_server(["--levels", "1-1", "--questions", "2", "--web-port",
                                        str(port)] + CPUS)
            self.join()
            self.play_to_results(server)
            output = server.output()
            self.assertEqual(output.count("観戦画面を開けません（ポート%d" % port), 1, output)
            self.assertNotIn("観戦画面: http://", output)
        finally:
            taken.close()

    def test_bad_requests_get_errors_and_reach_nothing(self):
        server = self.short_game()
        self.assertTrue(self.play_until(lambda: self.players[0].questions >= 1, 60))
        port = self.web_port
        cases = [
            ("the page", get(port, b"/"), 200),
            ("its script", get(port, b"/app.js"), 200),
            ("another path", get(port, b"/results.csv"), 404),
            ("the feed without an upgrade", get(port, b"/feed"), 404),
            ("dot dot", get(port, b"/../../../../etc/passwd"), 404),
            ("encoded dot dot", get(port, b"/%2e%2e/%2e%2e/etc/passwd"), 404),
            ("encoded dot dot in capitals", get(port, b"/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd"), 404),
            ("dot dot after a file", get(port, b"/app.js/../../cpusetting.dat"), 404),
            ("a backslash", get(port, b"/..\\..\\cpusetting.dat"), 404),
            ("the game folder's file", get(port, b"/cpusetting.dat"), 404),
            # A class's pages: one game's screen has none of them.
            ("a class's table", get(port, b"/table/1"), 404),
            ("a class's script", get(port, b"/class.js"), 404),
            ("a class's page", get(port, b"/class.html"), 404),
            ("POST with a body",
             http(port, b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"), 405),
            ("GET with a body",
             http(port, b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"), 413),
            ("PUT", http(port, b"PUT /app.js HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"),
             405),
        ]
        for name, status, expected in cases:
            self.assertEqual(status, expected, name)
        # Malformed request lines and a header of 100 KB: an error or the
        # connection closed, never the page.
        for name, request in (
                ("garbage", b"\x00\xff\xfe garbage\r\n\r\n"),
                ("no path", b"GET\r\n\r\n"),
                ("no version", b"GET /\r\n\r\n"),
                ("a made-up method", b"BREW / HTTP/1.1\r\nHost: x\r\n\r\n"),
                ("a line without an end", b"GET / HTTP/1.1\r\nHost: x\r\nX: " + b"a" * 5000),
                ("a 100 KB header",
                 b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 100 * 1024 + b"\r\n\r\n")):
            status = http(port, request, limit=30)
            self.assertIn(status, (None, 400, 404, 405, 413, 431, 505), name)
        # None of it cost the page or the game anything.
        self.assertEqual(get(port, b"/"), 200)
        self.play_to_results(server)

    def test_200_viewers_at_once_64_are_taken(self):
        server = self.short_game()
        self.assertTrue(self.play_until(lambda: self.players[0].questions >= 1, 60))
        # Fifty machines of four viewers each (a machine may hold four places).
        crowd = [self.viewer(source="127.0.1.%d" % (1 + i // 4)) for i in range(200)]
        statuses = [v.read_status() for v in crowd]
        taken = [v for v, s in zip(crowd, statuses) if s == 101]
        self.assertEqual(len(taken), MAX_VIEWERS, statuses)
        self.assertTrue(all(s in (101, 503, None) for s in statuses), statuses)
        self.assertIn(503, statuses)
        # While the house is full the page says so; each viewer that was taken follows the game.
        self.assertEqual(get(self.web_port, b"/"), 503)
        follow = self.following(taken)
        self.play_to_results(server, also=follow)

        def all_follow():
            follow()
            return all(any('"phase":"results"' in f for f in v.frames) for v in taken)
        self.assertTrue(wait_for(all_follow, 30), [len(v.frames) for v in taken])
        self.assertFalse(any(v.closed for v in taken))
        for v in crowd:
            v.close()
        self.assertTrue(wait_for(lambda: get(self.web_port, b"/") == 200, 30))

    def test_a_viewer_that_never_reads_is_dropped_and_the_others_follow(self):
        server = self.start_game_server(["--levels", "1-1", "--questions", "12", "--linger", "30"],
                                        b"r_number 3\n")
        self.join()
        sleepy = self.viewer(receive_buffer=4096)
        self.assertEqual(sleepy.read_status(), 101)
        awake = self.viewer()
        self.assertEqual(awake.read_status(), 101)

        follow = self.following([awake])
        dropped = lambda: gone(self.web_port, sleepy.local_port)
        self.assertTrue(self.play_until(dropped, 240, follow), server.output()[-2000:])
        self.assertFalse(any(p.peer.has(b"GF") for p in self.players), "dropped only at the end")
        self.play_to_results(server, also=follow)
        self.assertTrue(wait_for(lambda: follow() or any('"phase":"results"' in f
                                                         for f in awake.frames), 20))
        self.assertFalse(awake.closed)

    def test_silent_and_trickling_connections_are_closed(self):
        server = self.short_game()
        port = self.web_port
        silent = socket.create_connection(("127.0.0.1", port))
        trickle = socket.create_connection(("127.0.0.1", port))
        quiet = self.viewer()
        self.assertEqual(quiet.read_status(), 101)
        talking = self.viewer()
        self.assertEqual(talking.read_status(), 101)
        request = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"z" * 200 + b"\r\n\r\n"
        sent = [0]
        last = [0.0]
        beat = [time.monotonic()]

        def drip():
            now = time.monotonic()
            if now - last[0] >= 1 and sent[0] < len(request):
                try:
                    trickle.sendall(request[sent[0]:sent[0] + 1])
                except OSError:
                    pass
                sent[0] += 1
                last[0] = now
            if now - beat[0] >= 5:
                talking.heartbeat()
                beat[0] = now
            talking.pump()
            quiet.pump()

        def closed(s):
            return gone(port, s.getsockname()[1])
        # The request deadline is 10 s, the silence deadline 30 s.
        self.assertTrue(self.play_until(lambda: closed(silent) and closed(trickle), 25, drip),
                        sent)
        self.assertLess(sent[0], len(request))
        self.assertTrue(self.play_until(lambda: gone(port, quiet.local_port), 60, drip))
        self.assertFalse(talking.closed, "a viewer that says it is there stays")
        self.assertFalse(gone(port, talking.local_port))
        silent.close()
        trickle.close()
        self.play_to_results(server, also=drip)


if __name__ == "__main__":
    real_programs_test.main()
