#!/usr/bin/env python3
"""The review race on the real headless server (--review): a raw player
misses questions in a first game, and the next game asks them again, marked
in answers.csv; a file the server cannot use gives an ordinary game and one
log line saying why.

Every wait here waits for its condition, with a generous deadline; nothing
sleeps for a fixed time to let something happen.

    python3 e2e/real/review_test.py --dist build/dist [unittest args]
"""

import csv
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import real_programs_test as real  # noqa: E402
from rawpeers import Player, wait_for  # noqa: E402

CPUS = ["--cpu", "達人", "--cpu", "つよい", "--cpu", "ふつう"]


def read_rows(path):
    with open(path, newline="", encoding="utf-8-sig") as f:
        return list(csv.DictReader(f))


class ReviewTest(real.RealProgramsBase):

    def play_game(self, *args):
        """One game of a server of its own in the one folder, played to its
        results by ken, who always takes the first choice; the server's output."""
        server = self.start_server(["--review", "--levels", "1", "--no-web", "--linger", "0"] +
                                   list(args) + CPUS)
        ken = Player(self.peer(b"CG/ken/1.65"))
        done = lambda: ken.peer.has(b"YR") or ken.peer.closed  # noqa: E731

        def step():
            ken.react()
            return done()
        self.assertTrue(self.pump_until(step, 400), server.output()[-3000:])
        self.assertTrue(ken.peer.has(b"YR"), ken.peer.messages[-10:])
        server.proc.stdin.close()
        self.assertTrue(wait_for(lambda: not server.running(), 60), server.output()[-2000:])
        return server.output()

    @staticmethod
    def review_lines(output):
        return [line for line in output.splitlines() if "***復習" in line]

    def test_what_a_player_missed_is_asked_again_and_marked(self):
        folder = self.folder("server")
        answers = os.path.join(folder, "answers.csv")
        first = self.play_game("--questions", "8", "--seed", "31")
        lines = self.review_lines(first)
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("がありません。ふつうのゲームにします。", lines[0])

        rows = read_rows(answers)
        self.assertIn("review", rows[0], "a file begun by a review race has the column")
        game = rows[0]["game"]
        missed = {r["text"] for r in rows if r["name"] == "ken" and r["outcome"] != "right"}
        self.assertGreaterEqual(len(missed), 3, rows)
        self.assertFalse([r for r in rows if r["review"]], "nothing to ask again yet")

        # Two damaged rows: left out, and counted in the log line.
        with open(answers, "ab") as f:
            f.write(b"x,y\r\n1,2,3\r\n")
        second = self.play_game("--questions", "8", "--seed", "32")
        lines = self.review_lines(second)
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("前に間違えた問題を%d問出します(壊れた行2行は除きました)。" % len(missed),
                      lines[0])

        # The second game's rows, without the damaged ones.
        rows = [r for r in read_rows(answers) if r["game"] != game and r["name"] is not None]
        kens = [r for r in rows if r["name"] == "ken"]
        self.assertEqual(len(kens), 8)
        asked_again = {r["text"] for r in kens} & missed
        self.assertGreaterEqual(len(asked_again) * 10, len(missed) * 9,
                                (sorted(missed), [r["text"] for r in kens]))
        marked = {r["text"] for r in rows if r["review"] == "1"}
        self.assertEqual(marked, asked_again, "only what came back is marked, all of it")
        for r in rows:
            self.assertIn(r["review"], ("", "1"), r)
            self.assertEqual(r["level"], "1")
        # Every player's row of a question that came back says so.
        for number in {r["question"] for r in rows if r["review"] == "1"}:
            self.assertEqual({r["review"] for r in rows if r["question"] == number}, {"1"})

    def test_a_file_of_another_kind_gives_an_ordinary_game_and_one_log_line(self):
        folder = self.folder("server")
        foreign = b"name,score\r\nken,3\r\n"
        with open(os.path.join(folder, "answers.csv"), "wb") as f:
            f.write(foreign)
        output = self.play_game("--questions", "2", "--seed", "33")
        lines = self.review_lines(output)
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("の見出しがこのサーバーのものではありません。ふつうのゲームにします。",
                      lines[0])
        with open(os.path.join(folder, "answers.csv"), "rb") as f:
            self.assertEqual(f.read(), foreign, "a file of another kind is left alone")
        results = read_rows(os.path.join(folder, "results.csv"))
        self.assertEqual(len(results), 4, "the game was played to its results")


if __name__ == "__main__":
    real.main()
