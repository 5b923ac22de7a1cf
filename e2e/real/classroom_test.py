#!/usr/bin/env python3
"""A class on the real headless server (--tables): raw game and chat windows
over loopback, seated by the one port, started together by "start", asked the
same questions at every table and ranked as one class in every chat window.

Every wait here waits for its condition, with a generous deadline; nothing
sleeps for a fixed time to let something happen.

    python3 e2e/real/classroom_test.py --dist build/dist [unittest args]
"""

import csv
import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import real_programs_test as real  # noqa: E402
from rawpeers import Player, cp932  # noqa: E402

RANKING = cp932("M:クラス順位：")
TOP = cp932("***クラス順位（上位10名）")
QUESTION_CODES = (b"QT", b"L:", b"N:", b"Q:", b"1A", b"2A", b"3A", b"4A")


class ClassroomTest(real.RealProgramsBase):

    def start_class(self, tables, *extra):
        server = self.start_server(["--tables", str(tables), "--levels", "1", "--questions", "2",
                                    "--seed", "4242", "--no-web", "--linger", "0"] + list(extra))
        return server

    def command(self, server, line):
        server.proc.stdin.write(line.encode() + b"\n")
        server.proc.stdin.flush()

    def pupil(self, name, source=None, hold=lambda: False):
        peer = self.peer(b"CG/" + cp932(name) + b"/1.65", source)
        return Player(peer, hold)

    def chat(self, name, source=None):
        return self.peer(b"CC/" + cp932(name) + b"/1.65", source)

    def play_until(self, players, condition, limit):
        def step():
            for p in players:
                p.react()
            return condition()
        return self.pump_until(step, limit)

    @staticmethod
    def asked(player):
        return [m for _, m in player.peer.messages if m[:2] in QUESTION_CODES]

    def seat(self, players, limit=30):
        self.assertTrue(self.play_until(players, lambda: all(p.slot is not None for p in players),
                                        limit), [p.peer.codes() for p in players])

    def test_three_tables_of_four_are_asked_the_same_questions_and_ranked_as_one_class(self):
        server = self.start_class(3)
        names = ["p%d" % i for i in range(12)]
        players = [self.pupil(n) for n in names]
        self.seat(players)
        chats = [self.chat(n) for n in names]
        teacher = self.chat("tchr")
        self.assertTrue(self.pump_until(lambda: all(c.messages for c in chats), 30))
        self.assertFalse(any(p.peer.has(b"WS") for p in players), "no table starts by itself")
        self.command(server, "start")
        # The teacher's window, no player's, is told the top ten alone, after
        # the players' own places.
        teacher_told = lambda: any(m.startswith(b"M:" + TOP) for _, m in teacher.messages)
        self.assertTrue(self.play_until(
            players, lambda: all(c.has(RANKING) for c in chats) and teacher_told(), 120),
            server.output())
        tables = [players[0:4], players[4:8], players[8:12]]
        for table in tables:
            self.assertEqual([p.slot for p in table], [0, 1, 2, 3])
        first = self.asked(players[0])
        self.assertEqual(len([m for m in first if m[:2] == b"Q:"]), 2)
        for table in tables[1:]:
            self.assertEqual(self.asked(table[0]), first)

        # Each chat window: its player's place, then the top ten, in one message.
        for name, chat in zip(names, chats):
            lines = [m for _, m in chat.messages if m.startswith(RANKING)]
            self.assertEqual(len(lines), 1, name)
            mine, top = lines[0].split(b"\r\n", 1)
            self.assertRegex(mine.decode("cp932"), r"^M:クラス順位：\d+位 / 12人$")
            self.assertTrue(top.startswith(TOP), top)
        top = [m for _, m in teacher.messages if m.startswith(b"M:" + TOP)]
        self.assertEqual(len(top), 1, teacher.codes())
        places = top[0].split(b"\r\n")[1:]
        self.assertGreaterEqual(len(places), 10)  # ties at the tenth place are all in
        for line in places:
            self.assertLessEqual(int(re.match(r"(\d+)位", line.decode("cp932")).group(1)), 10)
        # The ranking comes after each table's own results.
        for player in players:
            self.assertTrue(player.peer.has(b"GF"))

    def test_results_file_keeps_each_pupils_table_and_class_place(self):
        server = self.start_class(2)
        players = [self.pupil("p%d" % i) for i in range(5)]
        self.seat(players)
        # Each table writes its rows, then tells its chat windows: the file
        # is whole once a window of each table has been told.
        chats = [self.chat("p0"), self.chat("p4")]
        self.command(server, "start")
        self.assertTrue(self.play_until(players, lambda: all(c.has(RANKING) for c in chats), 120),
                        server.output())
        path = os.path.join(self.dir, "server", "results.csv")
        with open(path, encoding="utf-8-sig", newline="") as f:
            rows = list(csv.DictReader(f))
        self.assertIn("table", rows[0])
        self.assertIn("class_rank", rows[0])
        humans = {r["name"]: r for r in rows if re.fullmatch(r"p\d", r["name"])}
        self.assertEqual({humans["p%d" % i]["table"] for i in range(4)}, {"1"})
        self.assertEqual(humans["p4"]["table"], "2")
        self.assertTrue(all(r["class_rank"] for r in humans.values()))
        self.assertTrue(all(not r["class_rank"] for r in rows if r["name"] not in humans),
                        "a CPU player has no place in the class")
        # The race's tables share its one stamp: the records know them as one race.
        self.assertEqual(len({r["game"] for r in rows}), 1, rows)
        path = os.path.join(self.dir, "server", "answers.csv")
        with open(path, encoding="utf-8-sig", newline="") as f:
            answers = list(csv.DictReader(f))
        self.assertEqual({r["table"] for r in answers}, {"1", "2"})
        self.assertEqual({r["game"] for r in answers}, {rows[0]["game"]})

    def test_a_roster_seats_its_pupils_at_their_tables_and_the_rest_at_the_lowest(self):
        roster = os.path.join(self.folder("server"), "roster.csv")
        with open(roster, "w", encoding="utf-8") as f:
            f.write("name,table\nann,3\nbob,2\n")
        server = self.start_class(3, "--roster", roster)
        players = [self.pupil(n) for n in ("ann", "bob", "cid")]
        self.seat(players)
        self.command(server, "players")
        expected = ["table 1 place 0: cid", "table 2 place 0: bob", "table 3 place 0: ann"]
        self.assertTrue(real.wait_for(lambda: all(e in server.output() for e in expected), 30),
                        server.output())

    def test_a_pupil_who_drops_comes_back_to_its_own_table_and_place(self):
        server = self.start_class(2)
        came_back = []
        players = [self.pupil("p%d" % i) for i in range(5)]
        # p5 sits with p4 at table 2 and keeps the game there from ending meanwhile.
        players.append(self.pupil("p5", hold=lambda: not came_back))
        self.seat(players)
        self.command(server, "start")
        self.assertTrue(self.play_until(players, lambda: players[4].peer.has(b"RG"), 60),
                        server.output())
        players[4].peer.close()
        self.peers.remove(players[4].peer)
        self.assertTrue(real.wait_for(lambda: "PlayerNo:0 : 接続がキャンセルされました" in
                                      server.output(), 30), server.output())
        stranger = self.pupil("p4", source="127.0.0.2")
        self.assertTrue(self.pump_until(lambda: stranger.peer.has(b"HE"), 30), stranger.peer.codes())
        back = self.pupil("p4")
        players[4] = back
        self.assertTrue(self.play_until(players, lambda: back.peer.has(b"RC") and
                                        back.slot is not None, 30))
        came_back.append(True)
        self.assertEqual(back.slot, 0)
        self.assertTrue(self.play_until(players, lambda: back.peer.has(b"GF"), 120),
                        server.output())
        self.assertGreaterEqual(back.count(b"Q:"), 1, "it plays on from the next question")

    def test_a_table_whose_player_never_answers_holds_no_other_table(self):
        server = self.start_class(3, "--roster", self.write_roster())
        answering = [self.pupil("p%d" % i) for i in range(8)]
        silent = self.pupil("mute", hold=lambda: True)
        players = answering + [silent]
        self.seat(players)
        chat = self.chat("p0")
        self.command(server, "start")
        self.assertTrue(self.play_until(players, lambda: all(p.peer.has(b"GF") for p in answering),
                                        120), server.output())
        self.assertFalse(silent.peer.has(b"GF"))
        self.assertEqual(silent.count(b"Q:"), 1, "table 3 waits at its first question")
        self.assertFalse(chat.has(RANKING), "the class is ranked when the last table is done")
        self.command(server, "table 3 force")
        self.assertTrue(self.play_until(answering, lambda: chat.has(RANKING), 120),
                        server.output())

    def write_roster(self):
        roster = os.path.join(self.folder("server"), "roster.csv")
        with open(roster, "w", encoding="utf-8") as f:
            f.write("mute,3\n")
        return roster


if __name__ == "__main__":
    real.main()
