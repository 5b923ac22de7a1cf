#!/usr/bin/env python3
"""The Debian package as a user gets it: its control fields and contents,
lintian's verdict, and the installed server playing a whole game from a fresh
home, writing only into the per-user folder.

The package is unpacked into a scratch root with dpkg -x; the installed
programs find their data and the socket control beside themselves, so nothing
is installed on this machine. Every wait waits for its condition, with a
generous deadline.

    python3 packaging/tests/package_test.py --deb build/numora_1.65_amd64.deb
"""

import argparse
import gzip
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e", "real"))
from rawpeers import Player, free_port, wait_for  # noqa: E402
from real_programs_test import Peer, Process  # noqa: E402

DEB = None
PROGRAMS = ["numora", "numora_s", "numora_c", "numora_chat"]
ICONS = ["numora", "numora-server", "numora-client"]
PNG_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
CPUS = ["--cpu", "達人", "--cpu", "つよい", "--cpu", "ふつう"]


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def snapshot(folder):
    """Every path under folder with its kind, size and modification time."""
    seen = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(top, name)
            info = os.lstat(path)
            seen[os.path.relpath(path, folder)] = (stat.S_IFMT(info.st_mode), info.st_size,
                                                    info.st_mtime_ns)
    return seen


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="numora_package_")
        cls.root = os.path.join(cls.scratch, "root")
        run("dpkg-deb", "-x", DEB, cls.root)
        cls.usr = os.path.join(cls.root, "usr")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_control_fields(self):
        def field(name):
            return run("dpkg-deb", "-f", DEB, name).strip()
        self.assertEqual(field("Package"), "numora")
        self.assertEqual(field("Version"), "1.65")
        self.assertEqual(field("Architecture"), "amd64")
        self.assertEqual(field("Section"), "games")
        self.assertRegex(field("Maintainer"), r"^[^<>]+ <[^@<>]+@[^@<>]+>$")
        description = field("Description").splitlines()
        self.assertGreater(len(description), 3, "a synopsis and an extended description")
        depends = [d.strip().split()[0] for d in field("Depends").split(",")]
        # Computed from the binaries, then what they load at run time.
        for package in ("libc6", "libstdc++6", "libqt6core6", "libqt6widgets6",
                        "libqt6network6", "libqt6multimedia6",
                        "qt6-qpa-plugins", "fonts-noto-cjk", "qt6-translations-l10n",
                        "xdg-utils"):
            self.assertIn(package, depends)

    def test_contents(self):
        listing = run("dpkg-deb", "-c", DEB).splitlines()
        entries = {}
        for line in listing:
            mode, owner = line.split()[:2]
            path = line.split(None, 5)[5].split(" -> ")[0]
            entries[path.lstrip(".")] = (mode, owner)
            self.assertEqual(owner, "root/root", line)
            self.assertTrue(path.startswith("./usr/"), line)
            self.assertNotIn("/usr/local", path)
        expected_programs = ["/usr/games/" + p for p in PROGRAMS]
        for program in expected_programs:
            self.assertEqual(entries.get(program, ("",))[0], "-rwxr-xr-x", program)
        data = "/usr/share/numora/"
        expected = [
            "/usr/lib/games/numora/socketc.ocx", "/usr/lib/games/numora/numora_sounds.so",
            data + "index.htm", data + "cpusetting.dat", data + "options.dat",
            data + "snd/bell00.wav", data + "snd/FAN2.WAV", data + "img/launcher.png",
            "/usr/share/doc/numora/copyright", "/usr/share/doc/numora/changelog.gz",
        ]
        expected += ["/usr/share/man/man6/%s.6.gz" % p for p in PROGRAMS]
        expected += ["/usr/share/applications/%s.desktop" % i for i in ICONS]
        expected += ["/usr/share/icons/hicolor/scalable/apps/%s.svg" % i for i in ICONS]
        expected += ["/usr/share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, i)
                     for s in PNG_SIZES for i in ICONS]
        for path in expected:
            self.assertIn(path, entries)
            self.assertEqual(entries[path][0], "-rw-r--r--", path)
        # The distribution tree's install scripts have no place in the package.
        self.assertFalse([p for p in entries if p.endswith((".sh", "NumoraLauncher"))])
        self.assertNotIn("/usr/games/chat", entries)

    def test_icons_have_their_sizes_and_desktop_entries_start_installed_programs(self):
        for size in PNG_SIZES:
            for icon in ICONS:
                path = os.path.join(self.usr, "share/icons/hicolor/%dx%d/apps/%s.png"
                                    % (size, size, icon))
                with open(path, "rb") as f:
                    header = f.read(24)
                self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack(">II", header[16:24]), (size, size), path)
        for icon in ICONS:
            entry = os.path.join(self.usr, "share/applications/%s.desktop" % icon)
            with open(entry, encoding="utf-8") as f:
                text = f.read()
            self.assertIn("Icon=%s\n" % icon, text)
            program = re.search(r"^Exec=(\S+)", text, re.M).group(1)
            self.assertIn(program, PROGRAMS)
            if shutil.which("desktop-file-validate"):
                result = subprocess.run(["desktop-file-validate", entry], capture_output=True,
                                        text=True)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_server_manual_lists_every_option_and_command(self):
        with gzip.open(os.path.join(self.usr, "share/man/man6/numora_s.6.gz"), "rt") as f:
            page = f.read().replace("\\-", "-")
        usage = run(os.path.join(self.usr, "games/numora_s"), "--help")
        options = set(re.findall(r"^\s+(--[a-z]+)", usage, re.M))
        commands = set(re.findall(r"^  ([a-z]+)\b", usage.split("commands:")[1], re.M))
        self.assertGreater(len(options), 6)
        self.assertGreater(len(commands), 8)
        for option in options:
            self.assertRegex(page, r"\.(B|BI|BR) " + re.escape(option) + r"\b", option)
        for command in commands | {"help"}:
            self.assertRegex(page, r"\.(B|BI|BR) \"?" + command + r"\b", command)

    def test_copyright_is_machine_readable_and_gives_the_licence(self):
        with open(os.path.join(self.usr, "share/doc/numora/copyright"), encoding="utf-8") as f:
            text = f.read()
        paragraphs = [p for p in text.split("\n\n") if p.strip()]
        self.assertTrue(paragraphs[0].startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        files = [p for p in paragraphs if p.startswith("Files: ")]
        self.assertEqual(len(files), 1)
        self.assertRegex(files[0], r"(?m)^Files: \*$")
        self.assertRegex(files[0], r"(?m)^Copyright: 2026 The Numora developers$")
        self.assertRegex(files[0], r"(?m)^License: Expat$")
        licence = [p for p in paragraphs if p.startswith("License: Expat\n")]
        self.assertEqual(len(licence), 1, "the licence's text in a paragraph of its own")
        self.assertIn("Permission is hereby granted, free of charge", licence[0])
        self.assertIn("WITHOUT WARRANTY OF ANY KIND", licence[0])

    def test_lintian_finds_no_error(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed (scripts/setup.sh installs it)")
        result = subprocess.run(["lintian", "--fail-on", "error", "--tag-display-limit", "0",
                                 DEB], capture_output=True, text=True)
        print("\n" + (result.stdout + result.stderr).strip(), file=sys.stderr)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_installed_server_plays_a_game_from_a_fresh_home(self):
        home = os.path.join(self.scratch, "home")
        elsewhere = os.path.join(self.scratch, "elsewhere")
        os.makedirs(home)
        os.makedirs(elsewhere)
        port = free_port()
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_DATA_HOME", "NUMORA_SYSTEM_DIR", "NUMORA_DIST_DIR")}
        env.update(HOME=home, NUMORA_PORT=str(port), QT_QPA_PLATFORM="offscreen")
        server_program = os.path.join(self.usr, "games", "numora_s")
        folder = os.path.join(home, ".local", "share", "numora")
        installed = snapshot(self.root)

        # The first start makes the per-user folder; with no game it ends at once.
        first = subprocess.run([server_program, "--headless"], cwd=elsewhere, env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(first.returncode, 0, first.stderr.decode("utf-8", "replace"))
        with open(os.path.join(self.usr, "share/numora/cpusetting.dat"), "rb") as f:
            with open(os.path.join(folder, "cpusetting.dat"), "rb") as copy:
                self.assertEqual(copy.read(), f.read())
        self.assertEqual(os.readlink(os.path.join(folder, "snd")),
                         os.path.join(self.usr, "share/numora/snd"))

        # A server log asked for in options.dat must land there as well.
        with open(os.path.join(folder, "options.dat"), "wb") as f:
            f.write(b"logging serverlog.txt\nq_number 3\n")
        # Its output is kept beside the folder it starts in, which must stay empty.
        server = Process([server_program, "--headless", "--levels", "1", "--seed", "5",
                          "--linger", "0"] + CPUS, elsewhere, env, stdin=subprocess.PIPE,
                         name="../server")
        try:
            self.assertTrue(wait_for(lambda: "接続待機に成功しました。" in server.output()
                                     or not server.running(), 30), server.output())
            peer = Peer(port, b"CG/kibo/1.65")
            player = Player(peer)

            def play(condition):
                def step():
                    peer.pump()
                    player.react()
                    return condition()
                return step
            # The fourth player starts the game; it is played to the results.
            self.assertTrue(wait_for(play(lambda: peer.has(b"YR") or peer.closed), 240, 0.005),
                            (peer.messages[-10:], server.output()[-2000:]))
            self.assertTrue(peer.has(b"GF"), server.output()[-2000:])
            self.assertEqual(player.answers, 3)
            server.proc.stdin.close()
            self.assertTrue(wait_for(play(lambda: peer.closed and not server.running()), 60),
                            server.output()[-2000:])
            self.assertTrue(peer.has(b"ED"))
            self.assertEqual(server.proc.returncode, 0, server.output()[-2000:])
            peer.close()
        finally:
            server.stop()

        self.assertEqual(snapshot(self.root), installed, "nothing written into the package")
        self.assertEqual(os.listdir(elsewhere), [], "nothing in the folder it was started from")
        self.assertEqual(sorted(snapshot(home)),
                         [".local", ".local/share", ".local/share/numora",
                          ".local/share/numora/answers.csv",
                          ".local/share/numora/cpusetting.dat",
                          ".local/share/numora/options.dat",
                          ".local/share/numora/results.csv",
                          ".local/share/numora/serverlog.txt",
                          ".local/share/numora/snd"])
        with open(os.path.join(folder, "serverlog.txt"), "rb") as f:
            self.assertIn("kibo".encode(), f.read())


def main():
    global DEB
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--deb", required=True)
    args, rest = parser.parse_known_args()
    DEB = os.path.abspath(args.deb)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
