#!/usr/bin/env python3
"""Checks of the test suite itself.

    suite_checks.py record GAME_FOLDER SNAPSHOT
    suite_checks.py compare GAME_FOLDER SNAPSHOT
        Before the tests, note every file of the game folder (build/dist) with
        its size and time; after them, fail if anything was added, removed or
        changed. The game folder is the player's: ./scripts/play.sh starts the
        game there, and the programs write their files (results.csv, the
        connect settings, logs) into the folder they run in. Tests run their
        programs in scratch folders instead.

    suite_checks.py registrations CTEST BUILD_DIR FIXTURE FIXTURE_TEST...
        Every test ctest knows runs with NUMORA_DISCOVERY=loopback and requires
        FIXTURE (but the fixture's own tests): a test registered some other
        way would start programs that search the machine's network, or write
        into the game folder unchecked.
"""

import json
import os
import stat
import subprocess
import sys

sys.dont_write_bytecode = True


def listing(folder):
    """Every path under folder: its kind, and for files and links their size
    and modification time."""
    seen = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(top, name)
            info = os.lstat(path)
            kind = stat.S_IFMT(info.st_mode)
            entry = [kind] if kind == stat.S_IFDIR else [kind, info.st_size, info.st_mtime_ns]
            seen[os.path.relpath(path, folder)] = entry
    return seen


def record(folder, snapshot):
    part = snapshot + ".part"
    with open(part, "w", encoding="utf-8") as f:
        json.dump(listing(folder), f, ensure_ascii=False, sort_keys=True, indent=0)
    os.replace(part, snapshot)
    return 0


def compare(folder, snapshot):
    try:
        with open(snapshot, encoding="utf-8") as f:
            before = json.load(f)
    except FileNotFoundError:
        print("no record of %s from before the tests (%s)" % (folder, snapshot))
        return 1
    after = listing(folder)
    added = sorted(set(after) - set(before))
    removed = sorted(set(before) - set(after))
    changed = sorted(p for p in set(after) & set(before) if after[p] != before[p])
    if not (added or removed or changed):
        print("%s: as before the tests (%d entries)" % (folder, len(after)))
        return 0
    print("The tests wrote into the game folder %s, which ./scripts/play.sh starts "
          "the game from.\nA test must run its programs in a scratch folder." % folder)
    for sign, paths in (("+", added), ("-", removed), ("~", changed)):
        for path in paths:
            print("  %s %s" % (sign, path))
    return 1


def registrations(ctest, build_dir, fixture, fixture_tests):
    shown = subprocess.run([ctest, "--show-only=json-v1"], cwd=build_dir, check=True,
                           capture_output=True, text=True).stdout
    tests = json.loads(shown)["tests"]
    wrong = []
    for test in tests:
        name = test["name"]
        # A test program that is not built stands in as a failing test of its own.
        if name.endswith("_NOT_BUILT"):
            continue
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        environment = properties.get("ENVIRONMENT", [])
        if "NUMORA_DISCOVERY=loopback" not in environment:
            wrong.append("%s: runs without NUMORA_DISCOVERY=loopback (ENVIRONMENT %s)"
                         % (name, environment))
        if name not in fixture_tests and fixture not in properties.get("FIXTURES_REQUIRED", []):
            wrong.append("%s: does not require the fixture %s" % (name, fixture))
    if len(tests) < 10:
        wrong.append("ctest lists only %d tests" % len(tests))
    for line in wrong:
        print(line)
    if wrong:
        print("Register tests with numora_add_test or numora_add_command_test "
              "(the top CMakeLists.txt).")
        return 1
    print("%d tests, each with the test environment" % len(tests))
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "record":
        return record(argv[2], argv[3])
    if len(argv) == 4 and argv[1] == "compare":
        return compare(argv[2], argv[3])
    if len(argv) >= 5 and argv[1] == "registrations":
        return registrations(argv[2], argv[3], argv[4], set(argv[5:]))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
