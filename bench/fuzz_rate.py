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
fastest round counts. Build the targets first (scripts/fuzz.sh 1 TARGET).

    bench/fuzz_rate.py [--target server_fuzz] [--binary PATH] [--seconds 60]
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--target", default="server_fuzz")
    parser.add_argument("--binary", help="the fuzz target (default build-fuzz/fuzz/TARGET)")
    parser.add_argument("--repeat", type=int, default=10, help="runs of each input in the replay")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=60, help="length of each search run; 0: none")
    args = parser.parse_args()

    binary = pathlib.Path(args.binary or ROOT / "build-fuzz" / "fuzz" / args.target)
    if not binary.exists():
        sys.exit(f"{binary} is not built: scripts/fuzz.sh 1 {args.target}")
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

    # Replay: libFuzzer runs each file named on its command line -runs times.
    # The list goes in pieces, to stay within the command line's length.
    best = None
    for _ in range(args.rounds):
        total = 0.0
        for start in range(0, len(inputs), 500):
            used, result = cpu_seconds_of(
                [str(binary), f"-runs={args.repeat}"] + [str(p) for p in inputs[start:start + 500]],
                env)
            if result.returncode != 0:
                sys.exit(f"the replay failed:\n{result.stderr[-2000:]}")
            total += used
        best = total if best is None else min(best, total)
    runs = len(inputs) * args.repeat
    print(f"{args.target} replay: {len(inputs)} inputs x {args.repeat}: "
          f"{runs / best:.0f} inputs per CPU-second (fastest of {args.rounds} rounds)")

    for round_ in range(args.rounds if args.seconds > 0 else 0):
        with tempfile.TemporaryDirectory() as scratch:
            found = pathlib.Path(scratch) / "found"
            found.mkdir()
            used, result = cpu_seconds_of(
                [str(binary), f"-max_total_time={args.seconds}", f"-seed={round_ + 1}",
                 "-timeout=10", "-rss_limit_mb=2048", "-print_final_stats=1",
                 f"-artifact_prefix={scratch}/", str(found), str(seeds)], env)
            executed = re.search(r"stat::number_of_executed_units:\s*(\d+)", result.stderr)
            rate = re.search(r"stat::average_exec_per_sec:\s*(\d+)", result.stderr)
            if result.returncode != 0 or not executed or not rate:
                sys.exit(f"the search run failed:\n{result.stderr[-2000:]}")
            print(f"{args.target} search, seed {round_ + 1}, {args.seconds} s: "
                  f"{rate.group(1)} exec/s, {int(executed.group(1)) / used:.0f} inputs per "
                  f"CPU-second, {len(list(found.iterdir()))} new inputs")


if __name__ == "__main__":
    main()
