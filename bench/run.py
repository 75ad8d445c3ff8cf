#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark line_scanner on generated dumps of several shapes.

Builds the scanner in Release, generates each shape's seeded dump in the
build folder (once), checks that one worker, the default team and both
read-only floors agree on it, holds the dump in the page cache as a read
from disk leaves it (written, synced, its pages dropped and read back once
in full, so that every run reads the same pages: the large folios of
readahead, not the small pages that a write leaves), then runs interleaved
rounds of one worker,
the default team, the read floor (the scanner's record read, a record at a
time, and nothing else), `wc -l` (a yardstick), `cat` (the kernel's copy
alone: a goal on wiki text, a yardstick elsewhere), and an empty OpenMP
region with the default team and with one thread (the runtime's own cost of
a team). Prints a Markdown table of medians, each ratio or difference the
median of those taken within a round, and a verdict for every goal. Exits 1
where the outputs or the record counts differ.

With --against REV, it also builds the scanner of that git revision for the
same dump, checks that it prints the same bytes, and runs its one worker in
every round beside this one's.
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

# Each shape's default size in MiB: goals are judged at that size or more.
SHAPES = {
    "wiki": (700, "the wiki-like dump: prose, markup, several scripts, long paragraphs"),
    "code": (40, "indented code-like lines of 10 to 80 bytes"),
    "crlf": (40, "the same, ended by CR LF"),
    "short": (2.86, "lines of 2 bytes (a million records)"),
    "spaces": (200, "runs of spaces and tabs"),
    "blank": (200, "runs of all six white-space bytes, newlines among them"),
    "newlines": (200, "runs of newlines"),
    "long": (700, "lines of 5000 bytes"),
}
# One worker's wall time against the read floor's in the same round: what
# the output and the team's step cost beyond reading a record at a time.
# The scanner takes most records a window at a time, and runs below the
# floor on short ones.
FLOOR_GOAL = 1.05
# One worker's wall time against cat's (the kernel's copy of the dump and
# nothing else) in the same round, on wiki text: what the record read's own
# pass costs beyond the copy.
CAT_GOAL = 1.6
CAT_GOAL_SHAPE = "wiki"
# One worker's wall time against wc -l's, which counts the newlines of the
# same dump (with AVX2 here): no slower on wiki text, and where records are
# short, at most twice its time (two and a half on lines of 2 bytes), what
# the cost of each record may add.
WC_GOALS = {"wiki": 1.00, "code": 2.0, "crlf": 2.0, "short": 2.5}
# The default team against one worker, CPU and wall, within a round: what
# every user who leaves OMP_NUM_THREADS alone pays for the team's waiting.
TEAM_CPU_GOAL = 1.20
TEAM_WALL_GOAL = 1.10
# Where one worker's run takes less than this, the team's fixed cost (its
# threads' starts, the second start) is judged in the milliseconds it adds:
# a ratio of a 20 ms run cannot hold a few ms.
SHORT_RUN_S = 0.100
TEAM_CPU_EXTRA_MS = 5
TEAM_WALL_EXTRA_MS = 3
RSS_GOAL_MIB = 8

EPILOG = f"""shapes (default size in MiB):
{chr(10).join(f"  {shape:<9} {size:>6g}  {what}" for shape, (size, what) in SHAPES.items())}

columns:
  MiB                    what the scanner reads: where the dump holds more than 1,000,000
                         records, up to the last of them and the white space after it; the
                         floor, wc -l and cat then read that part alone
  one worker / floor     one worker's wall time over the read floor's (bench/read_floor line:
                         the scanner's record read, a record at a time, and nothing else),
                         within each round
  one worker / wc -l     the same dump through wc -l: a goal on {", ".join(WC_GOALS)}, a
                         yardstick on the other shapes
  one worker / cat       the same dump through cat (the kernel's copy alone): a goal on
                         {CAT_GOAL_SHAPE}, a yardstick on the other shapes
  ns a record            wall time over the records read
  team CPU, team wall    the default team's CPU and wall time over one worker's, within each round
                         (on a short run, the milliseconds that it adds, below the table)
  empty region           a yardstick: the runtime's own empty region of the default team, with
                         its default waiting, against one thread
  peak RSS               the largest resident size of any run (GNU time)

goals (judged only on a dump of the shape's default size or more):
  one worker at most {FLOOR_GOAL} times the read floor, on every shape
  one worker at most {CAT_GOAL} times cat, on {CAT_GOAL_SHAPE}
{chr(10).join(f"  one worker at most {goal:.2f} times wc -l, on {shape}" for shape, goal in WC_GOALS.items())}
  the default team's CPU at most {TEAM_CPU_GOAL} times one worker's, on every shape and --dump
  the default team's wall at most {TEAM_WALL_GOAL} times one worker's, on every shape and --dump
  where one worker's run takes under {SHORT_RUN_S * 1000:g} ms, the team's instead: CPU at most
    {TEAM_CPU_EXTRA_MS} ms, wall at most {TEAM_WALL_EXTRA_MS} ms more than one worker's
  peak resident memory under {RSS_GOAL_MIB} MiB

A goal is met where the middle half of its rounds' ratios or differences (first to third
quartile) lies within it, MISSED where that half lies wholly past it, and otherwise
"within noise: run again with more rounds".

--dump FILE runs the same rounds on a dump of your own (real text, say) and judges the
team's goals there; the floor's goal too."""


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


def only_flags(only):
    """The flags that keep one row of the table of implementations alone, or none."""
    flags = f"-DLINE_SCANNER_ONLY -DLINE_SCANNER_ONLY_{only.upper()}" if only else ""
    return "-DCMAKE_CXX_FLAGS=" + flags


def build_against(build_dir, revision, dump, only=None):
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
    build(against_dir, dump, source, options=(only_flags(only),))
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


def as_read_from_disk(path):
    """Leaves the file's pages in the cache as a read from disk through readahead leaves
    them: the kernel copies the 4 KiB pages that a write leaves several times as slowly as
    the large folios of a read, which would flatter the scanner beside its yardsticks."""
    with open(path, "rb") as file:
        os.fsync(file.fileno())
        os.posix_fadvise(file.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
        while file.read(1 << 22):
            pass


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
    stops = set()
    for mode in ("line", "scan"):
        counted, stop = map(int, subprocess.run([floor, mode, dump], check=True,
                                                stdout=subprocess.PIPE).stdout.split())
        if counted != records:
            sys.exit(f"bench: the {mode} floor read {counted} records, the scanner {records}")
        stops.add(stop)
    if len(stops) != 1:
        sys.exit(f"bench: the floors stopped at different bytes of {dump}: {sorted(stops)}")
    return records, stops.pop()


def read_part(build_dir, dump, size):
    """The dump's first `size` bytes, where the scanner stops before its end: the yardsticks
    read them alone, so that they do the scanner's work and no more."""
    if size >= os.path.getsize(dump):
        return dump
    part = os.path.join(build_dir, "read_part.txt")
    stamp = part + ".stamp"
    source = os.stat(dump)
    wanted = f"{os.path.realpath(dump)} {source.st_size} {source.st_mtime_ns} {size}\n"
    if not (os.path.exists(part) and os.path.exists(stamp) and open(stamp).read() == wanted):
        with open(dump, "rb") as whole, open(part, "wb") as out:
            left = size
            while left > 0:
                block = whole.read(min(left, 1 << 20))
                out.write(block)
                left -= len(block)
        with open(stamp, "w") as out:
            out.write(wanted)
    return part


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


def ratios(samples, name, base, field=0):
    """The ratios taken within each round."""
    return [s[name][field] / s[base][field] for s in samples]


def extras_ms(samples, name, base, field=0):
    """The milliseconds more, taken within each round."""
    return [1000 * (s[name][field] - s[base][field]) for s in samples]


def ratio(samples, name, base, field=0):
    return statistics.median(ratios(samples, name, base, field))


def quartiles(values):
    """The first and third quartiles: the middle half of the rounds."""
    if len(values) < 2:
        return values[0], values[0]
    quarters = statistics.quantiles(values, n=4, method="inclusive")
    return quarters[0], quarters[2]


def middle_half(samples, name, base, field=0):
    """The middle half of the ratios taken within each round."""
    return quartiles(ratios(samples, name, base, field))


def verdict(spread, goal):
    """Met where the middle half of the rounds lies within the goal, MISSED where it lies
    wholly past it; otherwise the rounds cannot tell."""
    low, high = spread
    if high <= goal:
        return "met"
    if low > goal:
        return "MISSED"
    return "within noise: run again with more rounds"


def extra_ms(samples, name, base, field):
    return statistics.median(extras_ms(samples, name, base, field))


def peak_mib(samples, name):
    peaks = [s[name][2] for s in samples if s[name][2] is not None]
    return max(peaks) / 1024 if peaks else None


def processor_list(processors):
    """Processors as taskset lists them: 0-3,8."""
    spans = []
    for processor in processors:
        if spans and spans[-1][1] == processor - 1:
            spans[-1][1] = processor
        else:
            spans.append([processor, processor])
    return ",".join(str(a) if a == b else f"{a}-{b}" for a, b in spans)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0], epilog=EPILOG,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shape", default="wiki", choices=list(SHAPES) + ["all"],
                        help="the dump's shape, or all of them (default wiki)")
    parser.add_argument("--size-mib", type=float,
                        help="every dump's size (default each shape's own, below)")
    parser.add_argument("--rounds", type=int, default=9, help="interleaved rounds (default 9)")
    parser.add_argument("--seed", type=int, default=907, help="generator seed (default 907)")
    parser.add_argument("--against", metavar="REV",
                        help="also run the scanner of this git revision (a commit, a tag, HEAD~1)")
    parser.add_argument("--dump", metavar="FILE",
                        help="run on this dump instead of generated shapes (real text, say)")
    parser.add_argument("--only", metavar="NAME", choices=["avx2", "baseline"],
                        help="build every scanner with this implementation alone (avx2, baseline)")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"),
                        help="where the scanner is built and the dumps are kept "
                             "(default build/bench; the dumps stay there for the next run)")
    args = parser.parse_args()

    build_dir = os.path.abspath(args.build_dir)
    link = os.path.join(build_dir, "dump.txt")
    os.makedirs(build_dir, exist_ok=True)
    build(build_dir, link, options=("-DBUILD_BENCHMARKS=ON", only_flags(args.only)))
    scanner = os.path.join(build_dir, "line_scanner")
    floor = os.path.join(build_dir, "bench", "read_floor")
    region = os.path.join(build_dir, "bench", "region")
    against = (build_against(build_dir, args.against, link, args.only)
               if args.against else None)
    cores = os.cpu_count() or 1
    usable = sorted(os.sched_getaffinity(0))
    chosen = subprocess.run([floor, "which"], check=True,
                            stdout=subprocess.PIPE).stdout.decode().strip()
    shapes = list(SHAPES) if args.shape == "all" else [args.shape]
    if args.dump:
        shapes = ["--dump"]

    rows = []
    regions = []
    for shape in shapes:
        if args.dump:
            size, dump = None, os.path.abspath(args.dump)
        else:
            size = args.size_mib if args.size_mib is not None else SHAPES[shape][0]
            dump = make_dump(build_dir, shape, size, args.seed)
        point(link, dump)
        records, read_bytes = check_outputs(scanner, floor, dump, against)
        part = read_part(build_dir, dump, read_bytes)
        for each in {dump, part}:
            as_read_from_disk(each)
        runs = [("one", [scanner], 1), ("team", [scanner], None),
                ("floor", [floor, "line", part], None), ("wc", ["wc", "-l", part], None),
                ("cat", ["cat", part], None),
                ("region", [region], None), ("region 1", [region], 1)]
        if against:
            runs.append(("against", [against], 1))
        samples = run_rounds(runs, args.rounds)
        regions += samples
        per_record = 1e9 / max(records, 1)
        peaks = [p for p in (peak_mib(samples, "one"), peak_mib(samples, "team")) if p]
        rows.append({
            "shape": shape, "mib": read_bytes / 2**20, "records": records,
            "dump mib": os.path.getsize(dump) / 2**20,
            "judged": size is None or size >= SHAPES[shape][0],
            "one / floor": ratio(samples, "one", "floor"),
            "one / wc -l": ratio(samples, "one", "wc"),
            "one / cat": ratio(samples, "one", "cat"),
            "one ns a record": statistics.median(s["one"][0] for s in samples) * per_record,
            "floor ns a record": statistics.median(s["floor"][0] for s in samples) * per_record,
            "team wall": ratio(samples, "team", "one"),
            "team CPU": ratio(samples, "team", "one", 1),
            "one / floor spread": middle_half(samples, "one", "floor"),
            "one / cat spread": middle_half(samples, "one", "cat"),
            "one / wc -l spread": middle_half(samples, "one", "wc"),
            "team wall spread": middle_half(samples, "team", "one"),
            "team CPU spread": middle_half(samples, "team", "one", 1),
            "short": statistics.median(s["one"][0] for s in samples) < SHORT_RUN_S,
            "team CPU ms": extra_ms(samples, "team", "one", 1),
            "team wall ms": extra_ms(samples, "team", "one", 0),
            "team CPU ms spread": quartiles(extras_ms(samples, "team", "one", 1)),
            "team wall ms spread": quartiles(extras_ms(samples, "team", "one", 0)),
            "peak": max(peaks) if peaks else None,
            "against": ratio(samples, "one", "against") if against else None,
        })

    why = "kept alone by --only" if args.only else "the widest that this processor runs"
    print(f"The {chosen} implementation ran ({why}). "
          f"{len(usable)} of the machine's {cores} processors may be used "
          f"({processor_list(usable)}), so the default team is {len(usable)} threads; "
          f"{args.rounds} interleaved rounds, seed {args.seed}: medians of the times, and of the "
          f"ratios and differences taken within each round. MiB counts what the scanner reads.\n")
    print("| shape | MiB | records | one worker / floor | one worker / wc -l | one worker / cat "
          "| one worker ns a record | floor ns a record | team CPU / one worker "
          "| team wall / one worker | peak RSS MiB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for row in rows:
        peak = f"{row['peak']:.1f}" if row["peak"] else "n/a"
        print(f"| {row['shape']} | {row['mib']:.0f} | {row['records']} | "
              f"{row['one / floor']:.3f} | {row['one / wc -l']:.2f} | {row['one / cat']:.2f} | "
              f"{row['one ns a record']:.0f} | {row['floor ns a record']:.0f} | "
              f"{row['team CPU']:.3f} | {row['team wall']:.3f} | {peak} |")
    for row in rows:
        if row["short"]:
            print(f"\n{row['shape']}: one worker's run is short, so the default team is judged "
                  f"by what it adds: {row['team CPU ms']:.1f} ms of CPU, "
                  f"{row['team wall ms']:.1f} ms of wall.")
        if row["dump mib"] > row["mib"] + 1 / 2**20:
            print(f"\n{row['shape']}: the scanner stops at its 1,000,000th record, "
                  f"{row['mib']:.1f} MiB into {row['dump mib']:.1f}; the floor, wc -l and cat "
                  f"read those {row['mib']:.1f} MiB alone.")
    print(f"\nThe runtime's empty region, default team against one thread: "
          f"{extra_ms(regions, 'region', 'region 1', 1):.0f} ms more CPU, "
          f"{extra_ms(regions, 'region', 'region 1', 0):.1f} ms more wall.")

    if against:
        print(f"\nAgainst {args.against}, one worker each, the same bytes out:\n")
        print(f"| shape | this build's wall / {args.against}'s |")
        print("|---|---:|")
        for row in rows:
            print(f"| {row['shape']} | {row['against']:.3f} |")

    print("\nGoals (each with the middle half of its rounds' ratios or differences):")
    for row in rows:
        shape = row["shape"]
        if not row["judged"]:
            print(f"- {shape}: {row['mib']:.1f} MiB, below its {SHAPES[shape][0]:g} MiB: "
                  f"not judged at this size")
            continue
        goals = [("one worker / floor", "one / floor", FLOOR_GOAL)]
        if row["short"]:
            goals += [("default team CPU, ms more than one worker's", "team CPU ms",
                       TEAM_CPU_EXTRA_MS),
                      ("default team wall, ms more than one worker's", "team wall ms",
                       TEAM_WALL_EXTRA_MS)]
        else:
            goals += [("default team CPU / one worker", "team CPU", TEAM_CPU_GOAL),
                      ("default team wall / one worker", "team wall", TEAM_WALL_GOAL)]
        if shape == CAT_GOAL_SHAPE:
            goals.append(("one worker / cat", "one / cat", CAT_GOAL))
        if shape in WC_GOALS:
            goals.append(("one worker / wc -l", "one / wc -l", WC_GOALS[shape]))
        for text, key, goal in goals:
            low, high = row[key + " spread"]
            print(f"- {shape}, {text}: {row[key]:.3f}, middle half {low:.3f} to {high:.3f} "
                  f"(goal <= {goal}): {verdict((low, high), goal)}")
        if row["peak"]:
            met = row["peak"] < RSS_GOAL_MIB
            print(f"- {shape}, peak RSS: {row['peak']:.1f} MiB (goal < {RSS_GOAL_MIB}): "
                  f"{'met' if met else 'MISSED'}")


if __name__ == "__main__":
    main()
