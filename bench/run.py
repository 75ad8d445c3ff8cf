#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark line_scanner on generated dumps of several shapes.

Builds the scanner in Release, generates each shape's seeded dump in the
build folder (once), checks that one worker and the default team print the
same bytes and as many records as the scan format reads, holds the dump in
the page cache as a read from disk leaves it (written, synced, its pages
dropped and read back once in full, so that every run reads the same pages:
the large folios of readahead, not the small pages that a write leaves),
then runs interleaved rounds of one worker, the default team, the floor
(read(2) of the same bytes into a buffer of the scanner's size, and nothing
else), `wc -l`, `cat` and an empty OpenMP region with the default team and
with one thread (the runtime's own cost of a team). Each run is spawned
by bench/timed, its output to /dev/null, and timed as the process alone: wall
time around it, CPU time and peak resident size from wait4. Prints a Markdown
table of medians, each ratio or difference the median of those taken within
a round, and a verdict for every goal. Exits 1 where the outputs or the
record counts differ.

The implementation is the one that the scanner picks here:
GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2 runs the baseline, as it turns AVX2 off
for the C library's own functions.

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

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIMED = None  # bench/timed in the build folder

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
# One worker's wall time at most this many times its yardstick's in the same
# round, on that shape: the floor (the kernel's copy alone) where records are
# long, wc -l (which counts the newlines with AVX2 here) where they are short.
GOALS = {
    "wiki": ("floor", 1.8),
    "long": ("floor", 1.5),
    "spaces": ("floor", 1.8),
    "blank": ("floor", 1.8),
    "newlines": ("floor", 1.8),
    "code": ("wc -l", 2.3),
    "crlf": ("wc -l", 2.3),
}
# A ratio is judged only where one worker's run takes at least this long: in
# a shorter one the cost of starting a process (about a millisecond) weighs
# on both sides, and pulls the ratio toward 1.
JUDGED_RUN_S = 0.010
# The default team against one worker, within a round: what every user who
# leaves OMP_NUM_THREADS alone pays for the team's threads and its waiting,
# in milliseconds more (a run stops at its millionth record: every default
# shape takes under 100 ms).
TEAM_CPU_EXTRA_MS = 5
TEAM_WALL_EXTRA_MS = 3
RSS_GOAL_MIB = 8

EPILOG = f"""shapes (default size in MiB):
{chr(10).join(f"  {shape:<9} {size:>6g}  {what}" for shape, (size, what) in SHAPES.items())}

columns:
  MiB                    what the scanner reads: where the dump holds more than 1,000,000
                         records, up to the last of them and the white space after it; the
                         floor, wc -l and cat then read that part alone
  one worker / floor     one worker's wall time over the floor's (bench/read_floor read: read(2)
                         of those bytes into a buffer of the scanner's size, nothing scanned)
  one worker / wc -l     the same bytes through wc -l
  one worker / cat       the same bytes through cat, to /dev/null
  ns a record            one worker's wall time over the records read
  team CPU, team wall    the milliseconds of CPU and wall time that the default team adds to
                         one worker's, within each round
  empty region           a yardstick: the runtime's own empty region of the default team, with
                         its default waiting, against one thread
  peak RSS               the largest resident size of any scanner's run (wait4's ru_maxrss)

goals (judged only on a dump of the shape's default size or more, and a ratio only where one
worker's median run takes {JUDGED_RUN_S * 1000:g} ms or more):
{chr(10).join(f"  one worker at most {goal:g} times {base}, on {shape}" for shape, (base, goal) in GOALS.items())}
  the default team at most {TEAM_CPU_EXTRA_MS} ms more CPU and {TEAM_WALL_EXTRA_MS} ms more wall than one worker,
    on every shape and --dump
  peak resident memory under {RSS_GOAL_MIB} MiB

A goal is met where the middle half of its rounds' ratios or differences (first to third
quartile) lies within it, MISSED where that half lies wholly past it, and otherwise
"within noise: run again with more rounds".

--dump FILE runs the same rounds on a dump of your own (real text, say) and judges the
team's goals there."""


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
    """Wall and CPU seconds and peak resident KiB of the command, its output to /dev/null,
    from bench/timed: wait4 in a small process of its own."""
    done = subprocess.run([TIMED] + command, env=env, stdout=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit(f"bench: {' '.join(command)} failed")
    wall, cpu, peak = done.stdout.split()
    return float(wall), float(cpu), int(peak)


def check_outputs(scanner, floor, dump, against=None):
    """One worker, the default team and the other revision's scanner, if any, print the same
    bytes, as many records as the scan format reads. Returns the records and the bytes read."""
    outputs = [subprocess.run([scanner], env=environment(threads), check=True,
                              stdout=subprocess.PIPE).stdout for threads in (1, None)]
    if outputs[0] != outputs[1]:
        sys.exit(f"bench: the default team printed other output than one worker on {dump}")
    if against and subprocess.run([against], env=environment(1), check=True,
                                  stdout=subprocess.PIPE).stdout != outputs[0]:
        sys.exit(f"bench: the --against scanner printed other output than this build on {dump}")
    records = outputs[0].count(b"\n")
    counted, stop = map(int, subprocess.run([floor, "stop", dump], check=True,
                                            stdout=subprocess.PIPE).stdout.split())
    if counted != records:
        sys.exit(f"bench: the scan format reads {counted} records, the scanner {records}")
    return records, stop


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
    global TIMED
    TIMED = os.path.join(build_dir, "bench", "timed")
    against = build_against(build_dir, args.against, link) if args.against else None
    cores = os.cpu_count() or 1
    usable = sorted(os.sched_getaffinity(0))
    chosen = subprocess.run([floor, "which"], check=True,
                            stdout=subprocess.PIPE).stdout.decode().strip()
    shapes = ["--dump"] if args.dump else list(SHAPES) if args.shape == "all" else [args.shape]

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
                ("floor", [floor, "read", part, str(read_bytes)], None),
                ("wc -l", ["wc", "-l", part], None), ("cat", ["cat", part], None),
                ("region", [region], None), ("region 1", [region], 1)]
        if against:
            runs.append(("against", [against], 1))
        samples = run_rounds(runs, args.rounds)
        regions += samples
        one_s = statistics.median(s["one"][0] for s in samples)
        row = {
            "shape": shape, "mib": read_bytes / 2**20, "records": records,
            "dump mib": os.path.getsize(dump) / 2**20,
            "judged": size is None or size >= SHAPES[shape][0],
            "long enough": one_s >= JUDGED_RUN_S,
            "one ns a record": one_s * 1e9 / max(records, 1),
            "team CPU ms": extra_ms(samples, "team", "one", 1),
            "team wall ms": extra_ms(samples, "team", "one", 0),
            "team CPU ms spread": quartiles(extras_ms(samples, "team", "one", 1)),
            "team wall ms spread": quartiles(extras_ms(samples, "team", "one", 0)),
            "peak": max(max(s["one"][2], s["team"][2]) for s in samples) / 1024,
            "against": ratio(samples, "one", "against") if against else None,
        }
        for base in ("floor", "wc -l", "cat"):
            row["one / " + base] = ratio(samples, "one", base)
            row["one / " + base + " spread"] = middle_half(samples, "one", base)
        rows.append(row)
    report(rows, regions, args, chosen, usable, cores)


def report(rows, regions, args, chosen, usable, cores):
    print(f"The {chosen} implementation ran (the widest that this processor and the C library's "
          f"settings allow). {len(usable)} of the machine's {cores} processors may be used "
          f"({processor_list(usable)}), so the default team is {len(usable)} threads; "
          f"{args.rounds} interleaved rounds, seed {args.seed}: medians of the times, and of the "
          f"ratios and differences taken within each round. MiB counts what the scanner reads.\n")
    print("| shape | MiB | records | one worker / floor | one worker / wc -l | one worker / cat "
          "| one worker ns a record | team CPU, ms more | team wall, ms more | peak RSS MiB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for row in rows:
        print(f"| {row['shape']} | {row['mib']:.0f} | {row['records']} | "
              f"{row['one / floor']:.2f} | {row['one / wc -l']:.2f} | {row['one / cat']:.2f} | "
              f"{row['one ns a record']:.1f} | {row['team CPU ms']:.1f} | "
              f"{row['team wall ms']:.1f} | {row['peak']:.1f} |")
    for row in rows:
        if row["dump mib"] > row["mib"] + 1 / 2**20:
            print(f"\n{row['shape']}: the scanner stops at its 1,000,000th record, "
                  f"{row['mib']:.1f} MiB into {row['dump mib']:.1f}; the floor, wc -l and cat "
                  f"read those {row['mib']:.1f} MiB alone.")
    print(f"\nThe runtime's empty region, default team against one thread: "
          f"{extra_ms(regions, 'region', 'region 1', 1):.0f} ms more CPU, "
          f"{extra_ms(regions, 'region', 'region 1', 0):.1f} ms more wall.")

    if args.against:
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
        goals = [("default team CPU, ms more than one worker's", "team CPU ms", TEAM_CPU_EXTRA_MS),
                 ("default team wall, ms more than one worker's", "team wall ms",
                  TEAM_WALL_EXTRA_MS)]
        if shape in GOALS:
            base, goal = GOALS[shape]
            if row["long enough"]:
                goals.append((f"one worker / {base}", f"one / {base}", goal))
            else:
                print(f"- {shape}, one worker / {base}: not judged: one worker's run takes "
                      f"under {JUDGED_RUN_S * 1000:g} ms")
        for text, key, goal in goals:
            low, high = row[key + " spread"]
            print(f"- {shape}, {text}: {row[key]:.3f}, middle half {low:.3f} to {high:.3f} "
                  f"(goal <= {goal}): {verdict((low, high), goal)}")
        met = row["peak"] < RSS_GOAL_MIB
        print(f"- {shape}, peak RSS: {row['peak']:.1f} MiB (goal < {RSS_GOAL_MIB}): "
              f"{'met' if met else 'MISSED'}")


if __name__ == "__main__":
    main()
