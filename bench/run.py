#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark line_scanner on generated dumps of several shapes.

Builds the scanner in Release, generates each shape's seeded dump in the
build folder (once), checks that one worker, the default team and both
read-only floors agree on it, then runs interleaved rounds of one worker, the
default team, the line-input floor (the scanner's own reads and nothing
else), `wc -l`, and an empty OpenMP region with the default team and with one
thread (the runtime's own cost of a team). Prints a Markdown table of
medians, each ratio or difference the median of those taken within a round,
and a verdict for every goal.

With --against REV, it also builds the scanner of that git revision for the
same dump, checks that it prints the same bytes, and runs its one worker in
every round beside this one's.

    python3 bench/run.py [--shape wiki|code|crlf|short|spaces|blank|newlines|long|all]
                         [--size-mib N] [--rounds 9] [--seed 907] [--build-dir DIR]
                         [--against REV]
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

# Each shape's default size in MiB, and its goal for one worker: wall time
# against `wc -l` on the same dump, or nanoseconds a record where the dump is
# too small for a ratio to mean much.
SHAPES = {
    "wiki": (700, "wall / wc -l", 1.05),
    "code": (40, "wall / wc -l", 3.5),
    "crlf": (40, "wall / wc -l", 3.5),
    "short": (2.86, "ns a record", 32),
    "spaces": (200, "wall / wc -l", 1.05),
    "blank": (200, "wall / wc -l", 1.05),
    "newlines": (200, "wall / wc -l", 1.05),
    "long": (700, "wall / wc -l", 0.95),
}
# What the default team costs beyond one worker, less what the runtime's own
# start of a team costs (the empty region's team beyond its one thread), both
# taken within a round: a team whose waiting costs nothing shows only noise.
TEAM_CPU_GOAL_MS = 15  # on every shape
TEAM_WALL_GOAL_MS = 5  # on the wiki-like dump; on a small one the start is most of the run
RSS_GOAL_MIB = 8


def build(build_dir, dump, source=ROOT, options=("-DBUILD_BENCHMARKS=ON",)):
    configure = ["cmake", "-S", source, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                 "-DBUILD_TESTING=OFF", "-DWIKI_DUMP_PATH=" + dump, *options]
    if shutil.which("ninja") and not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        configure += ["-G", "Ninja"]
    # The dump that the scanner is built for is made after the build: its
    # warning that the path does not exist yet is expected.
    for command in (configure, ["cmake", "--build", build_dir]):
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            sys.exit(done.stdout.decode(errors="replace") + f"bench: {' '.join(command)} failed")


def build_against(build_dir, revision, dump):
    """The scanner of another git revision, built for the same dump path."""
    source = os.path.join(build_dir, "against-source")
    shutil.rmtree(source, ignore_errors=True)
    os.makedirs(source)
    archive = subprocess.run(["git", "-C", ROOT, "archive", revision], stdout=subprocess.PIPE)
    if archive.returncode != 0:
        sys.exit(f"bench: git archive {revision} failed")
    subprocess.run(["tar", "-x", "-C", source], input=archive.stdout, check=True)
    against_dir = os.path.join(build_dir, "against")
    shutil.rmtree(against_dir, ignore_errors=True)
    build(against_dir, dump, source, options=())
    return os.path.join(against_dir, "line_scanner")


def make_dump(build_dir, shape, size_mib, seed):
    dump = os.path.join(build_dir, shape + ".txt")
    stamp = dump + ".stamp"
    wanted = f"{size_mib} {seed}\n"
    if not (os.path.exists(dump) and os.path.exists(stamp) and open(stamp).read() == wanted):
        subprocess.run([os.path.join(build_dir, "bench", "make_dump"), dump, str(size_mib),
                        str(seed), shape], check=True)
        with open(stamp, "w") as out:
            out.write(wanted)
    return dump


def point(link, dump):
    """The scanner reads the path it was built for: make that path this dump."""
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(dump, link)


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


def check_outputs(scanner, floor, dump, against=None):
    """One worker, the default team and the other revision's scanner, if any, print the same
    bytes; both floors read as many records."""
    outputs = [subprocess.run([scanner], env=environment(threads), check=True,
                              stdout=subprocess.PIPE).stdout for threads in (1, None)]
    if outputs[0] != outputs[1]:
        sys.exit(f"bench: the default team printed other output than one worker on {dump}")
    if against and subprocess.run([against], env=environment(1), check=True,
                                  stdout=subprocess.PIPE).stdout != outputs[0]:
        sys.exit(f"bench: the --against scanner printed other output than this build on {dump}")
    records = outputs[0].count(b"\n")
    for mode in ("line", "scan"):
        counted = int(subprocess.run([floor, mode, dump], check=True,
                                     stdout=subprocess.PIPE).stdout)
        if counted != records:
            sys.exit(f"bench: the {mode} floor read {counted} records, the scanner {records}")
    return records


def run_rounds(runs, rounds):
    samples = []
    for round_number in range(rounds):
        # Rotate the order, so that no run always follows the same one.
        shift = round_number % len(runs)
        sample = {}
        for name, command, threads in runs[shift:] + runs[:shift]:
            sample[name] = measure(command, environment(threads))
        samples.append(sample)
    return samples


def ratio(samples, name, base, field=0):
    return statistics.median(s[name][field] / s[base][field] for s in samples)


def extra_ms(samples, name, base, field):
    return 1000 * statistics.median(s[name][field] - s[base][field] for s in samples)


def beyond_runtime_ms(samples, field):
    """The team's cost beyond one worker, less the empty region's beyond one thread."""
    return 1000 * statistics.median(
        (s["team"][field] - s["one"][field]) - (s["region"][field] - s["region 1"][field])
        for s in samples)


def peak_mib(samples, name):
    peaks = [s[name][2] for s in samples if s[name][2] is not None]
    return max(peaks) / 1024 if peaks else None


def verdict(value, goal):
    return "met" if value <= goal else "MISSED"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shape", default="wiki", choices=list(SHAPES) + ["all"],
                        help="the dump's shape, or all of them (default wiki)")
    sizes = ", ".join(f"{shape} {size:g}" for shape, (size, _, _) in SHAPES.items())
    parser.add_argument("--size-mib", type=float,
                        help=f"every dump's size (default each shape's own: {sizes})")
    parser.add_argument("--rounds", type=int, default=9, help="interleaved rounds (default 9)")
    parser.add_argument("--seed", type=int, default=907, help="generator seed (default 907)")
    parser.add_argument("--against", metavar="REV",
                        help="also run the scanner of this git revision (a commit, a tag, HEAD~1)")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"),
                        help="where the scanner is built and the dumps are kept "
                             "(default build/bench; the dumps stay there for the next run)")
    args = parser.parse_args()

    build_dir = os.path.abspath(args.build_dir)
    link = os.path.join(build_dir, "dump.txt")
    os.makedirs(build_dir, exist_ok=True)
    build(build_dir, link)
    scanner = os.path.join(build_dir, "line_scanner")
    floor = os.path.join(build_dir, "bench", "read_floor")
    region = os.path.join(build_dir, "bench", "region")
    against = build_against(build_dir, args.against, link) if args.against else None
    cores = os.cpu_count() or 1
    shapes = list(SHAPES) if args.shape == "all" else [args.shape]

    rows = []
    regions = []
    for shape in shapes:
        size = args.size_mib if args.size_mib is not None else SHAPES[shape][0]
        dump = make_dump(build_dir, shape, size, args.seed)
        point(link, dump)
        records = check_outputs(scanner, floor, dump, against)
        runs = [("one", [scanner], 1), ("team", [scanner], None),
                ("floor", [floor, "line", dump], None), ("wc", ["wc", "-l", dump], None),
                ("region", [region], None), ("region 1", [region], 1)]
        if against:
            runs.append(("against", [against], 1))
        samples = run_rounds(runs, args.rounds)
        regions += samples
        per_record = 1e9 / max(records, 1)
        peaks = [p for p in (peak_mib(samples, "one"), peak_mib(samples, "team")) if p]
        rows.append({
            "shape": shape, "mib": os.path.getsize(dump) / 2**20, "records": records,
            "one / wc -l": ratio(samples, "one", "wc"),
            "floor / wc -l": ratio(samples, "floor", "wc"),
            "one ns a record": statistics.median(s["one"][0] for s in samples) * per_record,
            "floor ns a record": statistics.median(s["floor"][0] for s in samples) * per_record,
            "team wall": ratio(samples, "team", "one"),
            "team extra wall": extra_ms(samples, "team", "one", 0),
            "team extra CPU": extra_ms(samples, "team", "one", 1),
            "team wall beyond": beyond_runtime_ms(samples, 0),
            "team CPU beyond": beyond_runtime_ms(samples, 1),
            "peak": max(peaks) if peaks else None,
            "against": ratio(samples, "one", "against") if against else None,
        })

    print(f"{cores} cores; {args.rounds} interleaved rounds, seed {args.seed}: medians of the "
          f"times, and of the ratios and differences taken within each round.\n")
    print("| shape | MiB | records | one worker / wc -l | floor / wc -l | one worker ns a record "
          "| floor ns a record | team wall / one worker | team extra wall ms | team extra CPU ms "
          "| team wall beyond the runtime's ms | team CPU beyond the runtime's ms "
          "| peak RSS MiB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for row in rows:
        peak = f"{row['peak']:.1f}" if row["peak"] else "n/a"
        print(f"| {row['shape']} | {row['mib']:.0f} | {row['records']} | "
              f"{row['one / wc -l']:.2f} | {row['floor / wc -l']:.2f} | "
              f"{row['one ns a record']:.0f} | {row['floor ns a record']:.0f} | "
              f"{row['team wall']:.3f} | {row['team extra wall']:.1f} | "
              f"{row['team extra CPU']:.0f} | {row['team wall beyond']:.1f} | "
              f"{row['team CPU beyond']:.1f} | {peak} |")
    region_peak = peak_mib(regions, "region")
    print(f"| empty region, default team against one thread | | | | | | | | "
          f"{extra_ms(regions, 'region', 'region 1', 0):.1f} | "
          f"{extra_ms(regions, 'region', 'region 1', 1):.0f} | | | "
          f"{f'{region_peak:.1f}' if region_peak else 'n/a'} |")

    if against:
        print(f"\nAgainst {args.against}, one worker each, the same bytes out:\n")
        print(f"| shape | this build's wall / {args.against}'s |")
        print("|---|---:|")
        for row in rows:
            print(f"| {row['shape']} | {row['against']:.3f} |")

    print("\nGoals:")
    for row in rows:
        shape = row["shape"]
        _, measure_name, goal = SHAPES[shape]
        value = row["one ns a record" if measure_name == "ns a record" else "one / wc -l"]
        print(f"- {shape}, one worker {measure_name}: {value:.2f} (goal <= {goal}): "
              f"{verdict(value, goal)}")
        if shape == "wiki":
            print(f"- {shape}, default team wall beyond the runtime's: "
                  f"{row['team wall beyond']:.1f} ms (goal <= {TEAM_WALL_GOAL_MS}): "
                  f"{verdict(row['team wall beyond'], TEAM_WALL_GOAL_MS)}")
        print(f"- {shape}, default team CPU beyond the runtime's: {row['team CPU beyond']:.1f} ms "
              f"(goal <= {TEAM_CPU_GOAL_MS}): {verdict(row['team CPU beyond'], TEAM_CPU_GOAL_MS)}")
        if row["peak"]:
            print(f"- {shape}, peak RSS: {row['peak']:.1f} MiB (goal < {RSS_GOAL_MIB}): "
                  f"{'met' if row['peak'] < RSS_GOAL_MIB else 'MISSED'}")

    print("\nA MISSED on a shared machine may be noise: run again with more rounds "
          "(--rounds 21) before you believe it.")


if __name__ == "__main__":
    main()
