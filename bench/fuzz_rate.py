#!/usr/bin/env python3
"""How many inputs a second a fuzz target runs, in two figures.

  * replay: every input of the target's corpus (fuzz/corpus/<name>/, plus
    build-fuzz/corpus/<target>/ when an earlier fuzz run left one) run
    --repeat times in one process, inputs per CPU-second. This is what the
    target's own code costs under the sanitizers, with none of libFuzzer's
    search around it; it moves little from run to run.

  * search: a libFuzzer run of --seconds from the seed corpus alone, with a
    fixed -seed, as scripts/fuzz.sh runs it: libFuzzer's own exec/s at the
    end. It moves with what the search finds (new inputs are written out and
    run again for leaks, and heavier inputs are slower), so --rounds runs
    with different seeds are reported one by one.

The machine is shared and noisy: the replay is done --rounds times and the
fastest round counts. Its speed also moves from minute to minute, so two
builds are best compared side by side: with --against OTHER_BINARY the replay
rounds alternate between the two, and each search runs both at once, one per
core, with the same seed. Build the targets first (scripts/fuzz.sh 1 TARGET).

    bench/fuzz_rate.py [--target server_fuzz] [--binary PATH] [--against PATH] [--seconds 60]
"""
import argparse
import os
import pathlib
import re
import resource
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent


def cpu_seconds_of(cmd, env):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True, errors="replace")
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return used, result


def replay_seconds(binary, inputs, repeat, env):
    # libFuzzer runs each file named on its command line -runs times. The list
    # goes in pieces, to stay within the command line's length.
    total = 0.0
    for start in range(0, len(inputs), 500):
        used, result = cpu_seconds_of(
            [str(binary), f"-runs={repeat}"] + [str(p) for p in inputs[start:start + 500]], env)
        if result.returncode != 0:
            sys.exit(f"the replay of {binary} failed:\n{result.stderr[-2000:]}")
        total += used
    return total


def search_command(binary, seed, seconds, seeds, scratch):
    found = pathlib.Path(scratch) / "found"
    found.mkdir()
    return [str(binary), f"-max_total_time={seconds}", f"-seed={seed}", "-timeout=10",
            "-rss_limit_mb=2048", "-print_final_stats=1", f"-artifact_prefix={scratch}/",
            str(found), str(seeds)], found


def search_figures(binary, stderr, returncode):
    executed = re.search(r"stat::number_of_executed_units:\s*(\d+)", stderr)
    rate = re.search(r"stat::average_exec_per_sec:\s*(\d+)", stderr)
    if returncode != 0 or not executed or not rate:
        sys.exit(f"the search run of {binary} failed:\n{stderr[-2000:]}")
    return int(executed.group(1)), int(rate.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--target", default="server_fuzz")
    parser.add_argument("--binary", help="the fuzz target (default build-fuzz/fuzz/TARGET)")
    parser.add_argument("--against", help="another build of the target, measured side by side")
    parser.add_argument("--repeat", type=int, default=10, help="runs of each input in the replay")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=60, help="length of each search run; 0: none")
    args = parser.parse_args()

    binary = pathlib.Path(args.binary or ROOT / "build-fuzz" / "fuzz" / args.target)
    binaries = [binary] + ([pathlib.Path(args.against)] if args.against else [])
    for b in binaries:
        if not b.exists():
            sys.exit(f"{b} is not built: scripts/fuzz.sh 1 {args.target}")
    name = re.sub(r"_fuzz$", "", args.target)
    seeds = ROOT / "fuzz" / "corpus" / name
    work = ROOT / "build-fuzz" / "corpus" / args.target
    inputs = sorted(p for d in (seeds, work) if d.is_dir() for p in d.iterdir() if p.is_file())
    if not inputs:
        sys.exit(f"no inputs in {seeds}")

    env = dict(os.environ)
    env["NUMORA_DISCOVERY"] = "loopback"  # whatever the caller had: nothing leaves loopback
    env["QT_HASH_SEED"] = "0"  # the same inputs take the same paths in every round
    supp = ROOT / "scripts" / "lsan.supp"
    env["LSAN_OPTIONS"] = f"suppressions={supp}:print_suppressions=0"

    best = {}
    for _ in range(args.rounds):
        for b in binaries:
            used = replay_seconds(b, inputs, args.repeat, env)
            best[b] = min(best.get(b, used), used)
    runs = len(inputs) * args.repeat
    for b in binaries:
        print(f"{args.target} replay ({b}): {len(inputs)} inputs x {args.repeat}: "
              f"{runs / best[b]:.0f} inputs per CPU-second (fastest of {args.rounds} rounds)")

    for round_ in range(args.rounds if args.seconds > 0 else 0):
        seed = round_ + 1
        if not args.against:
            with tempfile.TemporaryDirectory() as scratch:
                cmd, found = search_command(binary, seed, args.seconds, seeds, scratch)
                used, result = cpu_seconds_of(cmd, env)
                executed, rate = search_figures(binary, result.stderr, result.returncode)
                print(f"{args.target} search, seed {seed}, {args.seconds} s: {rate} exec/s, "
                      f"{executed / used:.0f} inputs per CPU-second, "
                      f"{len(list(found.iterdir()))} new inputs")
            continue
        # Both at once, so that both see the machine as it is.
        with tempfile.TemporaryDirectory() as scratch_a, tempfile.TemporaryDirectory() as scratch_b:
            running = []
            for b, scratch in zip(binaries, (scratch_a, scratch_b)):
                cmd, found = search_command(b, seed, args.seconds, seeds, scratch)
                running.append((b, found, subprocess.Popen(
                    cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                    errors="replace")))
            for b, found, process in running:
                _, stderr = process.communicate()
                _, rate = search_figures(b, stderr, process.returncode)
                print(f"{args.target} search side by side, seed {seed}, {args.seconds} s, {b}: "
                      f"{rate} exec/s, {len(list(found.iterdir()))} new inputs")


if __name__ == "__main__":
    main()
