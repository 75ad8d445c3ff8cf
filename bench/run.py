#!/usr/bin/env python3
"""Benchmark line_scanner on a generated wiki-like dump.

Builds the scanner in Release for the dump, then runs interleaved rounds of
each team size, the two read-only floors (the scanner's own reads, and the
scan format that defines the records) and `wc -l`, and prints a Markdown
table: medians of the times, and of the ratios taken within each round.

    python3 bench/run.py [--size-mib 700] [--rounds 5] [--seed 907]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build(build_dir, dump):
    configure = ["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                 "-DBUILD_TESTING=OFF", "-DBUILD_BENCHMARKS=ON", "-DWIKI_DUMP_PATH=" + dump]
    if shutil.which("ninja") and not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        configure += ["-G", "Ninja"]
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir], check=True, stdout=subprocess.DEVNULL)


def make_dump(build_dir, dump, size_mib, seed):
    stamp = dump + ".stamp"
    wanted = f"{size_mib} {seed}\n"
    if os.path.exists(dump) and os.path.exists(stamp) and open(stamp).read() == wanted:
        return
    subprocess.run([os.path.join(build_dir, "bench", "make_dump"), dump, str(size_mib), str(seed)],
                   check=True)
    with open(stamp, "w") as out:
        out.write(wanted)


def environment(threads):
    env = dict(os.environ)
    env.pop("OMP_NUM_THREADS", None)
    if threads is not None:
        env["OMP_NUM_THREADS"] = str(threads)
    return env


def measure(command, env):
    """Wall and CPU seconds, and peak resident KiB (from GNU time, if present)."""
    gnu_time = os.path.exists("/usr/bin/time")
    with tempfile.NamedTemporaryFile("r") as report, open(os.devnull, "wb") as null:
        full = ["/usr/bin/time", "-f", "%M", "-o", report.name] + command if gnu_time else command
        start = time.perf_counter()
        child = subprocess.Popen(full, stdout=null, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        if status != 0:
            sys.exit(f"bench: {' '.join(command)} failed with status {status}")
        peak = int(report.read().split()[-1]) if gnu_time else None
    return wall, usage.ru_utime + usage.ru_stime, peak


def check_outputs(scanner, floor, dump, teams):
    """Every team size prints the same bytes; both floors read as many records."""
    first = None
    for threads in teams:
        output = subprocess.run([scanner], env=environment(threads), check=True,
                                stdout=subprocess.PIPE).stdout
        first = output if first is None else first
        if output != first:
            sys.exit(f"bench: a team of {threads or 'default size'} printed other output")
    records = first.count(b"\n")
    for mode in ("line", "scan"):
        counted = int(subprocess.run([floor, mode, dump], check=True,
                                     stdout=subprocess.PIPE).stdout)
        if counted != records:
            sys.exit(f"bench: the {mode} floor read {counted} records, the scanner {records}")
    return records


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mib", type=int, default=700, help="dump size (default 700)")
    parser.add_argument("--rounds", type=int, default=5, help="interleaved rounds (default 5)")
    parser.add_argument("--seed", type=int, default=907, help="generator seed (default 907)")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"))
    args = parser.parse_args()

    build_dir = os.path.abspath(args.build_dir)
    dump = os.path.join(build_dir, "dump.txt")
    os.makedirs(build_dir, exist_ok=True)
    build(build_dir, dump)
    make_dump(build_dir, dump, args.size_mib, args.seed)
    scanner = os.path.join(build_dir, "line_scanner")
    floor = os.path.join(build_dir, "bench", "read_floor")

    cores = os.cpu_count() or 1
    default = f"default team ({cores})"
    runs = [("one worker", [scanner], 1), (default, [scanner], None)]
    for threads in sorted({2, 4, cores}):
        if threads > 1:
            runs.append((f"{threads} workers", [scanner], threads))
    runs += [("line-input floor", [floor, "line", dump], None),
             ("scan-format floor", [floor, "scan", dump], None),
             ("wc -l", ["wc", "-l", dump], None)]

    records = check_outputs(scanner, floor, dump, [1, None, cores])
    rounds = []
    for round_number in range(args.rounds):
        # Rotate the order, so that no run always follows the same one.
        shift = round_number % len(runs)
        sample = {}
        for name, command, threads in runs[shift:] + runs[:shift]:
            sample[name] = measure(command, environment(threads))
        rounds.append(sample)

    def median(name, field):
        return statistics.median(sample[name][field] for sample in rounds)

    def ratio(name, field, base):
        """The median of the ratios to `base` taken round by round."""
        return statistics.median(sample[name][field] / sample[base][field] for sample in rounds)

    def peak(name):
        peaks = [sample[name][2] for sample in rounds if sample[name][2] is not None]
        return max(peaks) / 1024 if peaks else None

    print(f"Dump: {os.path.getsize(dump) / 2**20:.0f} MiB, {records} records, seed {args.seed}; "
          f"{cores} cores; {args.rounds} interleaved rounds: medians of the times, and of the "
          f"ratios taken within each round.\n")
    print("| run | wall s | CPU s | peak RSS MiB | wall / one worker | CPU / one worker "
          "| wall / wc -l |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name, _, _ in runs:
        mib = peak(name)
        rss = f"{mib:.1f}" if mib else "n/a"
        print(f"| {name} | {median(name, 0):.3f} | {median(name, 1):.3f} | {rss} | "
              f"{ratio(name, 0, 'one worker'):.3f} | {ratio(name, 1, 'one worker'):.3f} | "
              f"{ratio(name, 0, 'wc -l'):.2f} |")
    peaks = [mib for mib in (peak(name) for name, command, _ in runs if command == [scanner])
             if mib]
    print(f"\nOne worker: wall {ratio('one worker', 0, 'wc -l'):.2f} of wc -l (goal <= 2.5). "
          f"Default team: wall {ratio(default, 0, 'one worker'):.3f} (goal <= 1.05), "
          f"CPU {ratio(default, 1, 'one worker'):.3f} (goal <= 1.2) of one worker. "
          f"Peak RSS of the scanner: {f'{max(peaks):.1f} MiB' if peaks else 'n/a'} (goal < 8).")


if __name__ == "__main__":
    main()
