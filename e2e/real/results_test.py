#!/usr/bin/env python3
"""The results pages of the real headless server's big screen.

Two seeded games are played, one after the other, by three CPU players and one
scripted player, each by a server of its own in the same folder, so that both
games go to the same results.csv and answers.csv. Headless Chromium (through
Selenium) then reads /results, a game and a player's page, and what the pages
count must be what the test counts itself in answers.csv. Bad requests for the
pages are thrown at the web port while the second game plays, and it must play
on to its results.

Chromium reaches nothing but loopback, as in spectator_test.py.

A record written by the test (a pupil with known misses over several games)
is then read through the player's page, with the map of right answers by
operation and level and the questions of the review pool, and through the
list of every pupil's review pool; what they show must be what the test
works out from the same files.

Set NUMORA_RESULTS_SHOTS to a folder to keep a screenshot of each page
(results-list.png, results-game.png, results-player.png, results-map.png,
results-review.png).

    /usr/bin/python3 e2e/real/results_test.py --dist build/dist [unittest args]
"""

import csv
from http.client import HTTPConnection
import os
import random
import statistics
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import real_programs_test  # noqa: E402
from rawpeers import wait_for  # noqa: E402
from spectator_test import BrowserBase, get, http  # noqa: E402

OPERATIONS = {"＋": "＋", "－": "－", "×": "×", "÷": "÷"}

RESULTS_COLUMNS = ("finished,seed,levels,questions_per_level,rank,name,player,cpu_profile,score,"
                   "correct,wrong,time_outs,mean_correct_time_s,plus_roulettes,minus_roulettes,"
                   "game,table,class_rank")
ANSWERS_COLUMNS = ("game,level,question,text,result,choice_1,choice_2,choice_3,choice_4,name,"
                   "player,choice,outcome,time_ms,ranked_time_ms,points,score,roulette,"
                   "roulette_stop,roulette_target,roulette_change,right_choice,table")


def fetch(port, path):
    """The status and the body of a page of the web port."""
    connection = HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request("GET", path)
        answer = connection.getresponse()
        return answer.status, answer.read().decode("utf-8")
    finally:
        connection.close()


def read_csv(path):
    with open(path, newline="", encoding="utf-8-sig") as f:
        return list(csv.DictReader(f))


def unescape(cell):
    """A cell as the writer meant it: the apostrophe before a formula comes off."""
    if len(cell) >= 2 and cell[0] == "'" and cell[1] in "=+-@\t\r":
        return cell[1:]
    return cell


def operation_of(question):
    for symbol in OPERATIONS:
        if symbol in question:
            return symbol
    return None


def counts_from_answers(rows, game):
    """{name: {operation: (right, wrong, time-outs)}} of one game, from answers.csv."""
    out = {}
    for row in rows:
        if row["game"] != game:
            continue
        by_op = out.setdefault(unescape(row["name"]), {s: [0, 0, 0] for s in OPERATIONS})
        slot = {"right": 0, "wrong": 1, "time-out": 2}[row["outcome"]]
        by_op[operation_of(row["text"])][slot] += 1
    return {name: {op: tuple(c) for op, c in ops.items()} for name, ops in out.items()}


SYMBOLS = ["＋", "－", "×", "÷"]
HUMAN_PUPILS = ["ken", "amy", "はなこ", "たろう", "Mia"]


def record_of_pupils(seed=5):
    """Six games on six days by five pupils and a CPU player, levels 1 to 3:
    ken is sure of ＋ (if now and then slow) and lost at × and ÷ in level
    3, amy is good at all but ÷, and so on. Rows as the server writes them; the games'
    stamps."""
    rnd = random.Random(seed)
    results, answers, games = [RESULTS_COLUMNS], [ANSWERS_COLUMNS], []
    weak = {"ken": {(2, 3): 0.2, (3, 3): 0.35, (1, 2): 0.6},
            "amy": {(3, 2): 0.5, (3, 3): 0.4},
            "はなこ": {(2, 2): 0.5, (2, 3): 0.5},
            "たろう": {(3, 1): 0.7, (3, 2): 0.6, (3, 3): 0.5, (1, 3): 0.7},
            "Mia": {}}
    for g in range(6):
        game = "2026-12-%02dT10:00:00+09:00" % (7 + g)
        done = "2026-12-%02dT10:06:00+09:00" % (7 + g)
        games.append(game)
        score = {name: 0 for name in HUMAN_PUPILS + ["cpu1"]}
        tally = {n: [0, 0, 0] for n in score}
        for q in range(12):
            level = 1 + q // 4
            op = rnd.randrange(4)
            a, b = rnd.randint(2, 9), rnd.randint(2, 9)
            result = {0: a + b, 1: a, 2: a * b, 3: a}[op]
            if op == 1:
                a = a + b
            elif op == 3:
                a = a * b
            text = "%d　%s　%d　＝ ？" % (a, SYMBOLS[op], b)
            for name in score:
                chance = weak.get(name, {}).get((op, level), 0.95)
                roll = rnd.random()
                time_ms = 10 * rnd.randint(80, 200)
                if name == "ken" and op == 0 and rnd.random() < 0.15:
                    time_ms = 10 * rnd.randint(400, 600)  # right, but slow for him
                if roll < chance:
                    choice, outcome = "1", "right"
                    tally[name][0] += 1
                    score[name] += 100
                elif roll < chance + (1 - chance) / 2:
                    choice, outcome = "2", "wrong"
                    tally[name][1] += 1
                else:
                    choice, outcome, time_ms = "", "time-out", ""
                    tally[name][2] += 1
                answers.append(",".join(str(c) for c in [
                    game, level, q + 1, text, result, result, result + 1, result + 2,
                    result + 3, name, "cpu" if name == "cpu1" else "human", choice, outcome,
                    time_ms, time_ms, 0, score[name], "", "", "", "", 1, ""]))
        ranked = sorted(score, key=lambda n: -score[n])
        for rank, name in enumerate(ranked, 1):
            right, wrong, outs = tally[name]
            results.append(",".join(str(c) for c in [
                done, 7, "L1-L3", 4, rank, name, "cpu" if name == "cpu1" else "human",
                "cpu1" if name == "cpu1" else "", score[name], right, wrong, outs, "1.000", 0, 0,
                game, "", ""]))
    return results, answers, games


def shown_time(ms):
    """A time as the pages write it."""
    hundredths = (ms + 5) // 10
    return "%d.%02d秒" % (hundredths // 100, hundredths % 100)


def bucketed_median(times):
    """The median as the map counts it: each time to its 10 ms (the record's
    times here are all whole tens of ms and under ten seconds)."""
    times = sorted(times)
    n = len(times)
    if n % 2:
        return times[n // 2]
    return (times[n // 2 - 1] + times[n // 2] + 1) // 2


def map_of(rows, name):
    """{(operation, level): (percent, right, answered, median text)} of a name."""
    cells = {}
    for row in rows:
        if unescape(row["name"]) != name:
            continue
        key = (operation_of(row["text"]), int(row["level"]))
        cell = cells.setdefault(key, [0, 0, []])
        cell[1] += 1
        if row["outcome"] == "right":
            cell[0] += 1
            cell[2].append(int(row["time_ms"]))
    return {key: (100 * right // answered, right, answered,
                  "中央値 " + shown_time(bucketed_median(times)) if times else "正解なし")
            for key, (right, answered, times) in cells.items()}


def pool_of(rows, name):
    """[(level, question, misses)] of a name, most missed first: wrong, timed
    out, or right but slower than one and a half times the name's median for
    the operation and level (no review race has been played)."""
    mine = [r for r in rows if unescape(r["name"]) == name and r["player"] == "human"]
    times = {}
    for r in mine:
        if r["outcome"] == "right":
            times.setdefault((operation_of(r["text"]), r["level"]), []).append(int(r["time_ms"]))
    medians = {k: statistics.median(v) for k, v in times.items()}
    misses = {}
    for r in mine:
        slow = (r["outcome"] == "right" and
                int(r["time_ms"]) > 1.5 * medians[(operation_of(r["text"]), r["level"])])
        key = (int(r["level"]), r["text"])
        misses.setdefault(key, 0)
        if r["outcome"] != "right" or slow:
            misses[key] += 1
    def order(item):
        (level, text), count = item
        a, symbol, b = text.split("　")[:3]
        return (-count, int(a), SYMBOLS.index(symbol), int(b), level)
    return [(level, text, count) for (level, text), count in sorted(misses.items(), key=order)
            if count > 0]


class ResultsPageTest(BrowserBase):

    size = (1280, 800)  # a laptop's screen
    shots_variable = "NUMORA_RESULTS_SHOTS"

    def open(self, driver, path):
        driver.get("http://127.0.0.1:%d%s" % (self.web_port, path))
        self.assertTrue(wait_for(lambda: driver.execute_script(
            "return document.readyState === 'complete' && document.fonts.status === 'loaded'"),
            30), path)

    def shot(self, driver, name):
        self.assertTrue(wait_for(lambda: driver.execute_script(
            "return document.readyState === 'complete' && document.fonts.status === 'loaded'"),
            30), name)
        driver.save_screenshot(os.path.join(self.shots, "results-%s.png" % name))

    def play_a_game(self, args, also=None):
        """One game of a server of its own, to its results; the server stays."""
        server = self.start_game_server(args)
        self.players = []
        self.join(b"ken")
        self.play_to_results(server, 300, also)
        return server

    def bad_requests(self):
        port = self.web_port
        cases = [
            ("the list", get(port, b"/results"), 200),
            ("an unknown game",
             get(port, b"/results/game?id=2001-01-01T00%3A00%3A00%2B09%3A00"), 404),
            ("a game that is no stamp", get(port, b"/results/game?id=1"), 400),
            ("no game", get(port, b"/results/game"), 400),
            ("dot dot as the game", get(port, b"/results/game?id=../../etc/passwd"), 400),
            ("encoded dot dot as the game",
             get(port, b"/results/game?id=..%2F..%2Fresults.csv"), 400),
            ("dot dot as a name", get(port, b"/results/player?name=..%2F..%2Fresults.csv"), 404),
            ("dot dot in the path", get(port, b"/results/../results.csv"), 404),
            ("page -1", get(port, b"/results?page=-1"), 400),
            ("page 0", get(port, b"/results?page=0"), 400),
            ("a huge page", get(port, b"/results?page=99999999999999999999"), 400),
            ("a page past the last", get(port, b"/results?page=999"), 404),
            ("a page that is no number", get(port, b"/results?page=abc"), 400),
            ("a parameter of no page", get(port, b"/results?file=answers.csv"), 400),
            ("POST", http(port, b"POST /results HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"),
             405),
            ("POST with a body",
             http(port, b"POST /results/game HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n"
                        b"hello"), 405),
            ("GET with a body",
             http(port, b"GET /results HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"),
             413),
        ]
        for name, status, expected in cases:
            self.assertEqual(status, expected, name)

    def test_two_games_are_listed_newest_first_with_the_counts_of_their_answers(self):
        first = self.play_a_game(["--levels", "1-2", "--questions", "2", "--seed", "11",
                                  "--linger", "0"])
        first.proc.stdin.close()
        self.assertTrue(wait_for(lambda: not first.running(), 60), first.output()[-2000:])

        asked = [False]

        def abuse():
            if not asked[0] and self.players and self.players[0].questions >= 1:
                asked[0] = True
                self.bad_requests()
        self.play_a_game(["--levels", "1-1", "--questions", "4", "--seed", "12",
                          "--linger", "60"], also=abuse)
        self.assertTrue(asked[0], "the bad requests came while the game played")

        folder = self.folder("server")
        results = read_csv(os.path.join(folder, "results.csv"))
        answers = read_csv(os.path.join(folder, "answers.csv"))
        games = []
        for row in results:
            if row["game"] not in games:
                games.append(row["game"])
        self.assertEqual(len(games), 2, results)
        self.assertEqual(len(results), 8)

        driver = self.browser()
        self.open(driver, "/results")
        listed = driver.execute_script(
            "return Array.from(document.querySelectorAll('tr.game'), (r) => r.dataset.id);")
        self.assertEqual(listed, [games[1], games[0]], "newest first")
        self.assertEqual(driver.find_element("id", "total").text, "2")
        self.shot(driver, "list")

        # The newer game, opened from the list.
        driver.find_element("css selector", "tr.game a.open").click()
        self.assertTrue(wait_for(lambda: driver.find_elements("css selector",
                                                              "section.player"), 30))
        shown = driver.execute_script("""
            const out = {};
            for (const section of document.querySelectorAll('section.player')) {
              const ops = {};
              for (const row of section.querySelectorAll('table.ops tr[data-op]')) {
                const cell = (c) => Number(row.querySelector('td.' + c).textContent);
                ops[row.dataset.op] = [cell('right'), cell('wrong'), cell('timeout')];
              }
              out[section.dataset.player] = ops;
            }
            return out;""")
        expected = counts_from_answers(answers, games[1])
        self.assertEqual(set(shown), set(expected))
        self.assertEqual(len(shown), 4)
        for name, ops in expected.items():
            for op, c in ops.items():
                self.assertEqual(tuple(shown[name][op]), c, (name, op))
            total = tuple(sum(c[i] for c in ops.values()) for i in range(3))
            self.assertEqual(tuple(shown[name]["計"]), total, name)
            self.assertEqual(sum(total), 4, "four questions each")
        ranking = driver.execute_script(
            "return Array.from(document.querySelectorAll('table.ranking-table tbody tr'),"
            " (r) => [r.cells[0].textContent, r.cells[1].querySelector('a').textContent,"
            " r.cells[2].textContent]);")
        self.assertEqual(ranking, [[r["rank"] + "位", unescape(r["name"]), r["score"]]
                                   for r in results if r["game"] == games[1]])
        # The picture shows the scripted player's part: the questions missed too.
        driver.execute_script(
            "document.querySelector(\"section.player[data-player='ken']\").scrollIntoView();")
        self.shot(driver, "game")

        # The scripted player across both games.
        driver.find_element("css selector", "section.player[data-player='ken'] h2 a").click()
        self.assertTrue(wait_for(lambda: driver.find_elements("id", "games"), 30))
        self.assertEqual(driver.find_element("id", "games").text, "2")
        trend = driver.execute_script(
            "return Array.from(document.querySelectorAll('table.trend tr.game'),"
            " (r) => r.dataset.id);")
        self.assertEqual(trend, [games[1], games[0]])
        self.shot(driver, "player")

    def test_a_pupils_map_and_review_pool_and_the_list_of_every_pool(self):
        """A record of six games written by the test; the real server's pages
        over it in Chromium, against what the test works out from it."""
        results, answers, games = record_of_pupils()
        folder = self.folder("server")
        for name, rows in (("results.csv", results), ("answers.csv", answers)):
            with open(os.path.join(folder, name), "w", encoding="utf-8", newline="") as f:
                f.write("\ufeff" + "".join(row + "\r\n" for row in rows))
        rows = read_csv(os.path.join(folder, "answers.csv"))
        self.start_game_server(["--linger", "0"])

        driver = self.browser()
        self.open(driver, "/results")
        driver.find_element("id", "review-link").click()
        self.assertTrue(wait_for(lambda: driver.find_elements("id", "pupils"), 30))
        listed = driver.execute_script(
            "return Array.from(document.querySelectorAll('tr.pupil'),"
            " (r) => [r.dataset.name, Number(r.dataset.size), r.cells[1].textContent]);")
        pools = {name: pool_of(rows, name) for name in HUMAN_PUPILS}
        expected = sorted(([n, len(p), "%d 問" % len(p)] for n, p in pools.items() if p),
                          key=lambda e: (-e[1], e[0]))
        self.assertEqual(listed, expected)
        self.assertGreater(len(pools["ken"]), len(pools["amy"]), "ken misses more")
        self.shot(driver, "review")

        # ken's page, opened from the list.
        driver.find_element("css selector", "tr.pupil[data-name='ken'] a").click()
        self.assertTrue(wait_for(lambda: driver.find_elements("css selector", "table.map"), 30))
        self.assertEqual(driver.find_element("id", "games").text, "6")
        cells = driver.execute_script("""
            const out = [];
            for (const row of document.querySelectorAll('table.map tr[data-op]')) {
              for (const cell of row.querySelectorAll('td')) {
                const part = (c) => { const e = cell.querySelector(c); return e ? e.textContent : null; };
                out.push([row.dataset.op, Number(cell.dataset.level), cell.className,
                          cell.dataset.percent === undefined ? null : Number(cell.dataset.percent),
                          part('.share'), part('.count'), part('.median'), cell.textContent,
                          getComputedStyle(cell).backgroundColor]);
              }
            }
            return out;""")
        ken = map_of(rows, "ken")
        levels = sorted({level for _, level in ken})
        self.assertEqual(levels, [1, 2, 3])
        self.assertEqual(len(cells), 4 * len(levels))
        colours = {}
        for op, level, classes, percent, share, count, median, text, colour in cells:
            key = (op, level)
            if key not in ken:
                self.assertEqual((classes, text), ("cell none", "解答なし"), key)
                continue
            want, right, answered, median_text = ken[key]
            self.assertEqual((percent, share, count, median),
                             (want, "%d%%" % want, "%d / %d 問" % (right, answered),
                              median_text), key)
            band = "poor" if want < 50 else "weak" if want < 75 else "fair" if want < 90 \
                else "good"
            self.assertEqual(classes, "cell " + band, key)
            colours.setdefault(band, set()).add(colour)
        self.assertIn("poor", colours, "ken has a weak spot")
        self.assertIn("good", colours)
        self.assertTrue(colours["poor"].isdisjoint(colours["good"]), colours)

        pool = driver.execute_script(
            "return Array.from(document.querySelectorAll('table.pool tbody tr'),"
            " (r) => [r.cells[0].textContent, r.cells[1].textContent, r.cells[2].textContent]);")
        self.assertEqual(pool, [["Lv%d" % level, text, "%d回" % count]
                                for level, text, count in pools["ken"]])
        self.assertEqual(driver.find_element("id", "pool-size").text, str(len(pools["ken"])))
        # The map and the pool come before the games.
        self.assertTrue(driver.execute_script(
            "const map = document.querySelector('table.map'),"
            " trend = document.querySelector('table.trend');"
            " return !!(map.compareDocumentPosition(trend) & Node.DOCUMENT_POSITION_FOLLOWING);"))
        self.shot(driver, "map")


    def test_a_class_race_is_one_entry_whose_page_ranks_the_class_and_each_table(self):
        """Files as a class race leaves them, a game before it; the real server's
        pages over them."""
        race = "2026-12-15T11:00:00+09:00"
        game = "2026-12-15T10:00:00+09:00"
        done = "2026-12-15T11:10:00+09:00"
        results = [RESULTS_COLUMNS,
                   game + ",7,L1-L1,2,1,ken,human,,50,1,0,0,0.900,0,0," + game + ",,",
                   done + ",7,L1-L1,2,1,ken,human,,300,2,0,0,1.000,0,0," + race + ",1,2",
                   done + ",7,L1-L1,2,2,cpu1,cpu,cpu1,100,1,1,0,1.500,0,0," + race + ",1,",
                   done + ",7,L1-L1,2,1,amy,human,,400,2,0,0,0.700,0,0," + race + ",2,1",
                   done + ",7,L1-L1,2,2,bob,human,,0,0,1,1,,0,0," + race + ",2,3"]
        answers = [ANSWERS_COLUMNS]
        for name, table, choice in (("ken", 1, 1), ("cpu1", 1, 1), ("amy", 2, 1), ("bob", 2, 2)):
            answers.append(race + ",1,1,12　＋　5　＝ ？,17,17,18,19,20," + name + ",human,"
                           + str(choice) + "," + ("right" if choice == 1 else "wrong")
                           + ",900,900,100,100,,,,,1," + str(table))
        folder = self.folder("server")
        for name, rows in (("results.csv", results), ("answers.csv", answers)):
            with open(os.path.join(folder, name), "w", encoding="utf-8", newline="") as f:
                f.write("\ufeff" + "".join(row + "\r\n" for row in rows))
        self.start_game_server(["--linger", "0"])

        status, body = fetch(self.web_port, "/results")
        self.assertEqual(status, 200)
        self.assertEqual(body.count('<tr class="game"'), 2, body)
        self.assertIn('<p class="class-race">クラス対抗 2卓</p>', body)
        self.assertLess(body.index(">amy<"), body.index(">bob<"), "by class rank")

        status, body = fetch(self.web_port, "/results/game?id=2026-12-15T11%3A00%3A00%2B09%3A00")
        self.assertEqual(status, 200)
        ranking = body.index("<h2>クラス順位</h2>")
        order = [body.index(">%s</a></td><td>%d卓" % (name, table), ranking)
                 for name, table in (("amy", 2), ("ken", 1), ("bob", 2))]
        self.assertEqual(order, sorted(order), body)
        self.assertIn("<h2>1卓の順位</h2>", body)
        self.assertIn("<h2>2卓の順位</h2>", body)
        self.assertEqual(body.count('<section class="panel player"'), 4)

        status, body = fetch(self.web_port, "/results/player?name=amy")
        self.assertEqual(status, 200)
        self.assertIn("1位 / 2人<small class=\"class-rank\">クラス 1位 / 3人</small>", body)


if __name__ == "__main__":
    real_programs_test.main()
