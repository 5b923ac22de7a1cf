#!/usr/bin/env python3
"""A class's big screen in headless Chromium, through a whole race of the real
headless server (--tables 3): every table at a glance on "/", one table on
"/table/K", and the class ranking once the last table has shown its results.
The pictures go to NUMORA_SPECTATOR_SHOTS when it is set (the README's).

Every wait here waits for its condition, with a generous deadline.

    /usr/bin/python3 e2e/real/classscreen_test.py --dist build/dist [unittest args]
"""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import real_programs_test  # noqa: E402
from rawpeers import wait_for  # noqa: E402
from spectator_test import BigScreenTest, BrowserBase  # noqa: E402


class ClassScreenTest(BrowserBase):

    def shot(self, driver, name):
        os.makedirs(self.shots, exist_ok=True)
        driver.save_screenshot(os.path.join(self.shots, "spectator-%s.png" % name))

    def glance(self, driver):
        return driver.execute_script("""
            const all = (s) => Array.from(document.querySelectorAll(s));
            return {
              mode: document.body.dataset.mode || "",
              phase: document.body.dataset.phase || "",
              tables: all(".tablecard").map((t) => ({
                phase: t.dataset.phase || "", racing: t.dataset.racing || "",
                empty: t.dataset.empty || "",
                seats: all("#" + t.id + " .seat").map((s) => [s.dataset.name || "",
                                                             s.dataset.score || ""]),
                text: t.textContent})),
              ranking: all("#ranking-list .rankrow").map((r) => [
                Number(r.dataset.rank), r.dataset.name, r.dataset.score, r.dataset.table]),
            };""")

    def test_the_class_screen_follows_every_table_and_ranks_the_class(self):
        # Seven pupils: four at table 1, three at table 2, table 3 left empty.
        server = self.start_game_server(["--tables", "3", "--levels", "1", "--questions", "3",
                                         "--seed", "11", "--linger", "60"])
        names = [b"aoi", b"ren", b"mio", b"sou", b"yui", b"kai", b"rin"]
        for name in names:
            self.join(name)
        self.assertTrue(self.play_until(lambda: all(p.slot is not None for p in self.players),
                                        30))
        screen = self.browser()
        screen.get("http://127.0.0.1:%d/" % self.web_port)
        self.assertTrue(wait_for(lambda: len(self.glance(screen)["tables"]) == 3, 30),
                        self.glance(screen))
        seated = lambda: [len([s for s in t["seats"] if s[0]]) for t in self.glance(screen)["tables"]]
        self.assertTrue(wait_for(lambda: seated() == [4, 3, 0], 30), self.glance(screen))
        self.assertEqual(self.glance(screen)["mode"], "class")
        self.shot(screen, "class-waiting")

        server.proc.stdin.write(b"start\n")
        server.proc.stdin.flush()
        table = self.browser()
        table.get("http://127.0.0.1:%d/table/2" % self.web_port)
        racing = lambda: [t["racing"] for t in self.glance(screen)["tables"]]
        shot = set()

        def watch():
            g = self.glance(screen)
            if "race" not in shot and g["phase"] == "race" and any(
                    t["phase"] == "question" for t in g["tables"]):
                shot.add("race")
                self.shot(screen, "class-race")
            if "table" not in shot and BigScreenTest.screen(table)["phase"] == "question":
                shot.add("table")
                self.shot(table, "class-table-2")
            # Nothing of a question shows at a glance: no formula, no choice.
            for t in g["tables"]:
                self.assertNotIn("＝", t["text"])

        self.play_to_results(server, also=watch)
        self.assertTrue(wait_for(lambda: self.glance(screen)["phase"] == "over", 30),
                        self.glance(screen))
        g = self.glance(screen)
        self.shot(screen, "class-over")
        self.assertEqual(racing(), ["true", "true", "false"], g)
        # Every pupil, no CPU player, by final score; ties share a rank.
        ranking = g["ranking"]
        self.assertEqual(sorted(r[1] for r in ranking), sorted(n.decode() for n in names))
        scores = [int(r[2]) for r in ranking]
        self.assertEqual(scores, sorted(scores, reverse=True))
        for i, (rank, _, score, _) in enumerate(ranking):
            self.assertEqual(rank, 1 + sum(1 for s in scores if s > int(score)), ranking)
        self.assertEqual({r[3] for r in ranking}, {"1", "2"})
        # The table's own page showed its own game.
        self.assertIn("table", shot)


if __name__ == "__main__":
    real_programs_test.main()
