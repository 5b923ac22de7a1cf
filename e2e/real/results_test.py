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

Set NUMORA_RESULTS_SHOTS to a folder to keep a screenshot of each page
(results-list.png, results-game.png, results-player.png).

    /usr/bin/python3 e2e/real/results_test.py --dist build/dist [unittest args]
"""

import csv
from http.client import HTTPConnection
import os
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


class ResultsPageTest(BrowserBase):

    size = (1280, 800)  # a laptop's screen
    shots_variable = "NUMORA_RESULTS_SHOTS"

    def open(self, driver, path):
        driver.get("http://127.0.0.1:%d%s" % (self.web_port, path))
        self.assertTrue(wait_for(lambda: driver.execute_script(
            "return document.readyState === 'complete' && document.fonts.status === 'loaded'"),
            30), path)

    def shot(self, driver, name):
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
