// SPDX-License-Identifier: MIT
// Runs the real scanner, built to read FIXTURE, on small dumps, each test in
// a folder of its own (FIXTURE lies under /proc/self/cwd); with
// SCANNER_UNDER_TEST=NAME, the scanner of that implementation alone; under
// SCANNER_EMULATOR, if set, as qemu runs it on another processor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "implementations.h"
#include "run_state.h"
#include "test_paths.h"

namespace {

using line_scanner::input_buffer_size;

const std::string fixture = FIXTURE;

// The scanner's path under test: with SCANNER_UNDER_TEST, the scanner of
// that implementation alone.
std::string scanner_path() {
    const char* under_test = std::getenv("SCANNER_UNDER_TEST");
    return under_test != nullptr ? FORCED_SCANNER + std::string(under_test) : SCANNER;
}

bool under_emulator() { return std::getenv("SCANNER_EMULATOR") != nullptr; }

// The scanner at `path` as shell words, after the emulator that runs it, if
// any, and the `launcher` (the loader, say) that starts it.
std::string scanner(const std::string& launcher = "", const std::string& path = scanner_path()) {
    const char* emulator = std::getenv("SCANNER_EMULATOR");
    return std::string(emulator != nullptr ? emulator : "") + " " + launcher + " '" + path + "'";
}

// Whether a command succeeds here: a tool that the build found may still be
// refused what it needs (ptrace, a pseudo-terminal).
bool works_here(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool strace_injects() {
    static const bool works =
        !std::string(STRACE).empty() &&
        works_here("'" STRACE
                   "' -f -qq -o /dev/null -e trace=read -e inject=read:error=EIO:when=99 true");
    return works;
}

bool terminal_made() {
    static const bool works =
        !std::string(SCRIPT).empty() && works_here("'" SCRIPT "' -qc true /dev/null");
    return works;
}

// strace makes reads and writes fail, and script gives the scanner a
// terminal: the tests that need them skip where the build found none, or
// where the machine refuses them what they need.
#define SKIP_WITHOUT_STRACE()                                                                \
    if (!strace_injects()) {                                                                 \
        GTEST_SKIP() << "strace cannot inject failures here: not found when the tests were " \
                        "built, or ptrace is refused";                                       \
    }
#define SKIP_WITHOUT_TERMINAL()                                                              \
    if (!terminal_made()) {                                                                  \
        GTEST_SKIP() << "script cannot give a terminal here: not found when the tests were " \
                        "built, or no pseudo-terminal can be made";                          \
    }

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_fixture(const std::string& bytes) {
    std::remove(fixture.c_str());
    std::ofstream(fixture, std::ios::binary) << bytes;
}

// Runs the shell command `command`, its output to a file beside the fixture
// (or to a full disk) and its messages to another.
Outcome run_command(const std::string& command, bool to_full_disk = false) {
    const std::string out = to_full_disk ? "/dev/full" : fixture + ".out";
    const std::string err = fixture + ".err";
    const int status = std::system((command + " >'" + out + "' 2>'" + err + "'").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, to_full_disk ? "" : read_file(out),
            read_file(err)};
}

// `prefix` goes before the command, to set its environment; `arguments` after
// it; `launcher` between the emulator, if any, and the scanner.
Outcome run_scanner(const std::string& prefix = "", bool to_full_disk = false,
                    const std::string& arguments = "", const std::string& launcher = "") {
    return run_command(prefix + " " + scanner(launcher) + " " + arguments, to_full_disk);
}

struct RecordCase {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class Records : public testing::TestWithParam<RecordCase> {};

TEST_P(Records, PrintsOneLinePerRecord) {
    write_fixture(GetParam().input);
    const Outcome run = run_scanner();
    EXPECT_EQ(run.out, GetParam().expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

const RecordCase record_cases[] = {
    {"OneLine", "abc\n", "0: 99\n"},
    {"BlankLinesAndLeadingSpaces", "abc\n\n  xyz\n", "0: 99\n1: 122\n"},
    {"FirstLineOfSpacesIsARecord", "   \nabc\n", "0: 32\n1: 99\n"},
    {"LaterLineOfSpacesIsNot", "abc\n   \nabd\n", "0: 99\n1: 100\n"},
    {"LeadingWhiteSpaceOfLaterLinesSkipped", "a\n \t\v\f\r\x01\n", "0: 97\n1: 1\n"},
    {"TrailingWhiteSpaceKept", "\x01 \n", "0: 32\n"},
    {"CarriageReturnKept", "\x01\r\n\x02\r\n", "0: 13\n1: 13\n"},
    {"NoFinalNewline", "abc\nxyz", "0: 99\n1: 122\n"},
    {"MeasuredUpToNul", std::string("ab\0z\n", 5), "0: 98\n"},
    {"BytesAbove7FCountNothing", "\xc3\xa9\xe2\x82\xac\na\xff\n", "0: 0\n1: 97\n"},
    {"BytesAbove7FBeforeANul", repeat('\xce', 20) + std::string("\0x\n", 3), "0: 0\n"},
    {"Delete", "\x7f\n", "0: 127\n"},
    {"EmptyFile", "", ""},
    {"OnlyNewlines", "\n\n\n", ""},
    {"LeadingNewlineSkippedWithWhiteSpaceAfterIt", "\n  \x01\nabc\n", "0: 1\n1: 99\n"},
    {"Line1999", repeat('a', 1998) + "~\n", "0: 126\n"},
    {"Line2000", repeat('a', 1999) + "~\n", "0: 126\n"},
    {"Line2001CutAfter2000", repeat('a', 2000) + "~\nb\n", "0: 97\n1: 126\n2: 98\n"},
    {"WhiteSpaceAtTheCutSkipped", repeat('a', 2000) + "  \x01\n", "0: 97\n1: 1\n"},
    {"Line4001", repeat('a', 2000) + repeat('b', 2000) + "c", "0: 97\n1: 98\n2: 99\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Records, testing::ValuesIn(record_cases),
                         [](const testing::TestParamInfo<RecordCase>& info) {
                             return std::string(info.param.name);
                         });

// Line i holds one byte 34 + i % 93 among lower ones, so its expected
// output line is known without scanning it; `expected`, if given, gets them.
std::string numbered_dump(int lines, std::string* expected = nullptr) {
    std::string dump;
    unsigned seed = 12345;
    for (int i = 0; i < lines; ++i) {
        seed = seed * 1103515245U + 12345U;
        const int maximum = 34 + i % 93;
        const size_t length = 1 + seed % 300;
        std::string line(length, '!');
        for (size_t j = 0; j < length; j += 7) {
            line[j] = static_cast<char>(0x80 + j % 64);  // UTF-8-like high bytes
        }
        line[(seed >> 8) % length] = static_cast<char>(maximum);
        dump += line + (i % 5 == 0 ? "\r\n\n  " : "\n");
        if (expected != nullptr) {
            *expected += std::to_string(i) + ": " + std::to_string(maximum) + "\n";
        }
    }
    return dump;
}

TEST(Scanner, SameOutputForEveryTeamSize) {
    std::string expected;
    write_fixture(numbered_dump(20000, &expected));
    for (const char* team : {"1", "2", "8", "32"}) {
        const Outcome run = run_scanner(std::string("OMP_NUM_THREADS=") + team);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out == expected) << "team of " << team;
    }
    const Outcome run = run_scanner("env -u OMP_NUM_THREADS");
    EXPECT_TRUE(run.out == expected) << "default team";
    // Every thread on one processor.
    const Outcome one_processor = run_scanner("OMP_NUM_THREADS=4 taskset -c 0");
    EXPECT_EQ(one_processor.status, 0);
    EXPECT_TRUE(one_processor.out == expected) << "team of 4 on one processor";
}

TEST(Scanner, StopsAfterOneMillionRecords) {
    std::string dump;
    for (int i = 0; i < 1000005; ++i) {
        dump += i < 1000000 ? "x\n" : "y\n";
    }
    write_fixture(dump);
    const Outcome run = run_scanner("OMP_NUM_THREADS=8");
    EXPECT_EQ(run.status, 0);
    ASSERT_GT(run.out.size(), 30U);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1000000);
    EXPECT_EQ(run.out.substr(run.out.size() - 13), "\n999999: 120\n");
}

// strace makes the dump's reads fail with EIO from the `when`-th read of each
// thread on: an honest read error from the kernel, at a known place.
std::string failing_reads(const char* when) {
    // strace matches the path that the dump's descriptor has, not a link to it.
    const std::string dump = (std::filesystem::current_path() / "fixture_dump.txt").string();
    return std::string("ASAN_OPTIONS=detect_leaks=0 '" STRACE "' -f -qq -o /dev/null -P '") + dump +
           "' -e trace=read -e inject=read:error=EIO:when=" + when;
}

const std::string read_failed = "line_scanner: error reading " + fixture + ": Input/output error\n";

// One worker's second read fails. The first fills the stream's buffer, so the
// failure stands at byte input_buffer_size, between `before` and `after`;
// the filler ahead of them is whole records of maximum 33.
struct FailureCase {
    const char* name;
    std::string before;
    std::string after;
    bool prints_the_record_before;  // the record ahead of the failure is whole
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DumpReadFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(DumpReadFailure, PrintsOnlyTheWholeRecordsBeforeIt) {
    SKIP_WITHOUT_STRACE();
    const std::size_t filler = input_buffer_size - GetParam().before.size();
    std::string dump = std::string(63 + filler % 64, '!') + "\n";
    std::string expected = "0: 33\n";
    std::size_t records = 1;
    for (; records < filler / 64; ++records) {
        dump += std::string(63, '!') + "\n";
        expected += std::to_string(records) + ": 33\n";
    }
    if (GetParam().prints_the_record_before) {
        expected += std::to_string(records) + ": 99\n";
    }
    write_fixture(dump + GetParam().before + GetParam().after);

    const Outcome run = run_scanner("OMP_NUM_THREADS=1 " + failing_reads("2"));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out == expected);
    EXPECT_EQ(run.err, read_failed);
}

const FailureCase failure_cases[] = {
    {"InsideARecord", "ab", "c\nzz\n", false},
    {"RightAtARecordsEnd", "abc", "\nzz\n", false},
    {"RightAfterTheNewline", "abc\n", "zz\n", true},
    {"InTheWhiteSpaceAfterARecord", "abc\n ", " zz\n", true},
    {"InsideTheNextRecord", "abc\nz", "z\n", true},
    {"RightBeforeTheCut", std::string(1999, 'c'), "c\nzz\n", false},
    {"RightAtTheCut", std::string(2000, 'c'), "c\nzz\n", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, DumpReadFailure, testing::ValuesIn(failure_cases),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

// Which worker meets the failure is up to the team, so where it stands is not
// known; the output must still be whole true lines and stop there.
TEST(Scanner, ReadFailureStopsTheWholeTeam) {
    SKIP_WITHOUT_STRACE();
    std::string expected;
    write_fixture(numbered_dump(20000, &expected));
    const Outcome run = run_scanner("OMP_NUM_THREADS=8 " + failing_reads("2+"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, read_failed);
    EXPECT_LT(run.out.size(), expected.size());
    EXPECT_TRUE(run.out.empty() || run.out.back() == '\n');
    EXPECT_TRUE(expected.compare(0, run.out.size(), run.out) == 0) << "not the true output's start";
}

// Runs that fail at the output, whatever the dump: `redirect` sends the
// scanner's output and messages, and `log` (which the messages reach) must
// then hold `expected`.
struct OutputFailureCase {
    const char* name;
    std::string dump;
    std::string redirect;  // LOG stands for the log's path
    std::string expected;
};

void PrintTo(const OutputFailureCase& c, std::ostream* os) { *os << c.name; }

class OutputFailure : public testing::TestWithParam<OutputFailureCase> {};

TEST_P(OutputFailure, FailsWithTheMessage) {
    SKIP_WITHOUT_STRACE();
    write_fixture(GetParam().dump);
    const std::string log = fixture + ".log";
    std::string redirect = GetParam().redirect;
    for (std::size_t at; (at = redirect.find("LOG")) != std::string::npos;) {
        redirect.replace(at, 3, "'" + log + "'");
    }
    const std::string command =
        "OMP_NUM_THREADS=1 " + failing_reads("2") + " " + scanner() + " " + redirect;
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(read_file(log), GetParam().expected);
}

const std::string full = "line_scanner: error writing standard output: No space left on device\n";
const OutputFailureCase output_failure_cases[] = {
    // A small output fails when it is flushed at the end, a large one midway.
    {"FullOutputAtTheEnd", "abc\n", ">/dev/full 2>LOG", full},
    {"FullOutputMidway", numbered_dump(20000), ">/dev/full 2>LOG", full},
    // A standard output that is closed fails at the first write.
    {"ClosedOutput", "abc\n", ">&- 2>LOG",
     "line_scanner: error writing standard output: Bad file descriptor\n"},
    // A run that fails after a few records, far fewer than the output gathers
    // before it writes, still writes their lines, and before the message: both
    // go to one file here. The first read takes the whole dump, and the second,
    // which would see its end, fails: "c" and its newline were read, so it is
    // whole.
    {"LinesBeforeAReadFailure", "a\nb\nc\n", ">LOG 2>&1", "0: 97\n1: 98\n2: 99\n" + read_failed},
};

INSTANTIATE_TEST_SUITE_P(Cases, OutputFailure, testing::ValuesIn(output_failure_cases),
                         [](const testing::TestParamInfo<OutputFailureCase>& info) {
                             return std::string(info.param.name);
                         });

// The README shows the demo's first lines: its first block of code is them.
TEST(Scanner, TheReadmesExampleIsTheDemosFirstLines) {
    const std::string readme = read_file(SOURCE_DIR "/README.md");
    const std::size_t start = readme.find("```\n");
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = readme.find("```", start + 4);
    ASSERT_NE(end, std::string::npos);
    const std::string example = readme.substr(start + 4, end - start - 4);
    ASSERT_FALSE(example.empty());

    write_fixture(read_file(SOURCE_DIR "/sample/wiki_sample.txt"));
    const Outcome run = run_scanner();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.substr(0, example.size()), example);
}

// Runs that end before any record: the dump is missing or not a file, or an
// argument is given (the dump is not even opened then: a missing one gives
// the same answer).
struct StartFailureCase {
    const char* name;
    bool dump_is_a_folder;  // otherwise it is missing
    const char* arguments;
    int status;
    std::string err;
};

void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class StartFailure : public testing::TestWithParam<StartFailureCase> {};

TEST_P(StartFailure, PrintsNothingAndTellsWhy) {
    std::remove(fixture.c_str());
    if (GetParam().dump_is_a_folder) {
        ASSERT_EQ(mkdir(fixture.c_str(), 0755), 0);
    }
    const Outcome run = run_scanner("", false, GetParam().arguments);
    rmdir(fixture.c_str());
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, GetParam().err);
}

const std::string usage =
    "line_scanner: takes no arguments: it reads " + fixture + ", fixed when it was built\n";
const StartFailureCase start_failure_cases[] = {
    {"MissingInput", false, "", 1,
     "line_scanner: cannot open " + fixture + ": No such file or directory\n"},
    {"InputIsAFolder", true, "", 1,
     "line_scanner: error reading " + fixture + ": Is a directory\n"},
    {"AnArgument", false, "other.txt", 2, usage},
    {"AnOption", false, "--help", 2, usage},
    {"StandardInputNamed", false, "-", 2, usage},
};

INSTANTIATE_TEST_SUITE_P(Cases, StartFailure, testing::ValuesIn(start_failure_cases),
                         [](const testing::TestParamInfo<StartFailureCase>& info) {
                             return std::string(info.param.name);
                         });

// A build for /dev/stdin reads the standard input that it was given, from
// where the caller left it.
TEST(Scanner, AStandardInputBuildReadsWhatItWasGiven) {
    const char* emulator = std::getenv("SCANNER_EMULATOR");
    const std::string reader =
        std::string(emulator != nullptr ? emulator : "") + " '" STDIN_SCANNER "'";
    const std::string fifo = fixture + ".fifo";
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    write_fixture("header\nabc\n");
    const std::pair<const char*, std::string> inputs[] = {
        {"a FIFO whose writer has finished",
         "(printf 'abc\\n' >'" + fifo + "' &); timeout -s KILL 20 " + reader + " <'" + fifo + "'"},
        {"a file after the shell read its first line",
         "(read -r header; " + reader + ") <'" + fixture + "'"},
        {"a pipe", "printf 'abc\\n' | " + reader},
    };
    const std::string to_out = " >'" + fixture + ".out'";
    for (const auto& [input, command] : inputs) {
        const int status = std::system((command + to_out).c_str());
        EXPECT_EQ(status, 0) << input;
        EXPECT_EQ(read_file(fixture + ".out"), "0: 99\n") << input;
    }
    std::remove(fifo.c_str());
}

// The dump's path reaches the program as it was given, '#', '\\', ';' and '"'
// and all: the program reads it and names it.
TEST(Scanner, ReadsTheDumpPathAsGiven) {
    const std::string path = ODD_PATH;
    ASSERT_NE(path.find("#1 \\ ; \""), std::string::npos) << path;
    const std::string err = fixture + ".err";
    const std::string command = "'" ODD_PATH_SCANNER "' >'" + fixture + ".out' 2>'" + err + "'";
    std::remove(path.c_str());
    ASSERT_EQ(std::system(command.c_str()), 1 << 8);
    EXPECT_EQ(read_file(err),
              "line_scanner: cannot open " + path + ": No such file or directory\n");
    std::ofstream(path, std::ios::binary) << "abc\n";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(fixture + ".out"), "0: 99\n");
    std::remove(path.c_str());
}

// The shell words that hold the scanner to a few thousand processes, so that
// a team that should have been refused fails at its first threads instead of
// taking the machine's process ids: root, whom the limit does not bind, runs
// it as nobody (in a folder that nobody can read).
std::string few_processes() {
    if (geteuid() == 0) {
        EXPECT_EQ(chmod(".", 0755), 0);
        return "prlimit --nproc=4000 setpriv --reuid=65534 --regid=65534 --clear-groups";
    }
    return "prlimit --nproc=$(( $(ps -L -u \"$(id -u)\" --no-headers | wc -l) + 4000 ))";
}

// The kernel's bound, the least of pid_max and threads-max.
unsigned long kernel_bound() {
    unsigned long least = INT_MAX;
    for (const char* path : {"/proc/sys/kernel/pid_max", "/proc/sys/kernel/threads-max"}) {
        unsigned long each = INT_MAX;
        std::ifstream(path) >> each;
        least = std::min(least, each);
    }
    return least;
}

// How a team's settings end the run: it runs (no reason), or is refused
// before any record, before any thread starts, with the reason.
struct TeamEnd {
    std::string environment;
    std::string size;  // of the team refused
    const char* reason;
};

const char* const past_int = "the OpenMP runtime counts at most 2147483647 (lower OMP_NUM_THREADS)";
const char* const system_bound = "the system runs at most ";
const char* const stack_bound = "the stack holds the runtime's table for ";

// Every build refuses a number past INT_MAX, whatever else is set, and a
// team past the kernel's bound; a g++ build judges the team that libgomp
// will start (at most the processors where it is dynamic, one thread where
// no level of parallelism is active, at most the thread limit), and refuses
// one whose table the stack cannot hold; a clang build judges the size
// asked, and leaves the rest to LLVM's runtime.
std::vector<TeamEnd> team_ends() {
    const std::string past_the_kernel = std::to_string(kernel_bound() + 1);
    std::vector<TeamEnd> ends = {
        {"OMP_NUM_THREADS=2147483648", "2147483648", past_int},
        {"OMP_NUM_THREADS=4294967296", "4294967296", past_int},
        {"OMP_NUM_THREADS=' 99999999999,2'", "99999999999", past_int},
        {"OMP_THREAD_LIMIT=4 OMP_NUM_THREADS=4294967296", "4294967296", past_int},
        // Signs, as strtoul reads them; a minus wraps.
        {"OMP_NUM_THREADS=+4294967296", "4294967296", past_int},
        {"OMP_NUM_THREADS=' +8589934592'", "8589934592", past_int},
        {"OMP_NUM_THREADS=-18446744069414584320", "4294967296", past_int},
        {"OMP_NUM_THREADS=2147483647", "2147483647", system_bound},
        // Between pid_max and threads-max, where they differ.
        {"OMP_NUM_THREADS=" + past_the_kernel, past_the_kernel, system_bound},
    };
    const std::vector<TeamEnd> libgomp_ends = {
        {"ulimit -s 1024; OMP_NUM_THREADS=20000", "20000", stack_bound},
        {"ulimit -s 128; OMP_NUM_THREADS=1000", "1000", stack_bound},
        {"OMP_DYNAMIC=true OMP_NUM_THREADS=300000", "", nullptr},
        {"OMP_DYNAMIC=' TRUE ' OMP_NUM_THREADS=100000000", "", nullptr},
        {"OMP_DYNAMIC=false OMP_NUM_THREADS=100000000", "100000000", system_bound},
        {"OMP_DYNAMIC=maybe OMP_NUM_THREADS=100000000", "100000000", system_bound},
        {"OMP_MAX_ACTIVE_LEVELS=0 OMP_NUM_THREADS=100000000", "", nullptr},
        {"OMP_MAX_ACTIVE_LEVELS=' 0 ' OMP_NUM_THREADS=300000", "", nullptr},
        {"OMP_MAX_ACTIVE_LEVELS=abc OMP_NUM_THREADS=100000000", "100000000", system_bound},
        {"OMP_THREAD_LIMIT=4 OMP_NUM_THREADS=300000", "", nullptr},
        {"OMP_THREAD_LIMIT=4 OMP_NUM_THREADS=1073741824", "", nullptr},
        {"OMP_THREAD_LIMIT=4 OMP_NUM_THREADS=2147483647", "", nullptr},
        {"OMP_THREAD_LIMIT=0 OMP_NUM_THREADS=100000000", "100000000", system_bound},
        // One number, not a list: there is no limit.
        {"OMP_THREAD_LIMIT=4,2 OMP_NUM_THREADS=100000000", "100000000", system_bound},
    };
    const std::vector<TeamEnd> llvm_ends = {
        // The size asked, whatever bounds of its own LLVM's runtime is given.
        {"KMP_DEVICE_THREAD_LIMIT=abc OMP_NUM_THREADS=100000000", "100000000", system_bound},
        {"KMP_ALL_THREADS=1000000 OMP_NUM_THREADS=100000000", "100000000", system_bound},
        {"OMP_THREAD_LIMIT=4 OMP_NUM_THREADS=100000000", "100000000", system_bound},
        {"KMP_ALL_THREADS=4 OMP_NUM_THREADS=1000", "", nullptr},
        {"OMP_THREAD_LIMIT=4 OMP_NUM_THREADS=1000", "", nullptr},
        // LLVM's runtime keeps the table on the heap: a small stack is no bound.
        {"ulimit -s 64; OMP_NUM_THREADS=2000", "", nullptr},
        {"OMP_NUM_THREADS=1000", "", nullptr},
    };
    const std::vector<TeamEnd>& more = LIBGOMP ? libgomp_ends : llvm_ends;
    ends.insert(ends.end(), more.begin(), more.end());
    return ends;
}

TEST(Team, EndsAsItsSettingsSay) {
    write_fixture("abc\n");
    const std::string bound = few_processes();
    for (const TeamEnd& end : team_ends()) {
        // The shell's limits first, as nobody cannot raise them.
        const std::size_t limits = end.environment.rfind(';');
        const std::size_t rest = limits == std::string::npos ? 0 : limits + 1;
        const std::string prefix =
            end.environment.substr(0, rest) + " " + bound + " env " + end.environment.substr(rest);
        const Outcome run = run_scanner(prefix);
        if (end.reason == nullptr) {
            EXPECT_EQ(run.status, 0) << end.environment << ": " << run.err;
            EXPECT_EQ(run.out, "0: 99\n") << end.environment;
            continue;
        }
        EXPECT_EQ(run.status, 1) << end.environment;
        EXPECT_EQ(run.out, "") << end.environment;
        // After libgomp's warnings of the settings that it passes over, if any.
        const std::size_t at = run.err.find("line_scanner: cannot start a team of " + end.size +
                                            " threads: " + end.reason);
        EXPECT_TRUE(at == 0 || (at != std::string::npos && run.err[at - 1] == '\n'))
            << end.environment << ": " << run.err;
    }
}

// A thread that the system refuses ends the run in the runtime's own words:
// here the address space (ulimit -v) cannot hold a thread's stack.
TEST(Scanner, AThreadThatTheSystemRefusesEndsInTheRuntimesWords) {
    if (ADDRESS_SANITIZER) {
        GTEST_SKIP() << "AddressSanitizer's shadow needs more address space than the limit";
    }
    write_fixture("abc\n");
    const Outcome run = run_scanner("ulimit -v 2000000; OMP_NUM_THREADS=4 OMP_STACKSIZE=4G");
    EXPECT_EQ(run.out, "");
    if (LIBGOMP) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "\nlibgomp: Thread creation failed: Resource temporarily unavailable\n");
    } else {
        EXPECT_EQ(run.status, 128 + SIGABRT);  // as the shell tells it
        EXPECT_EQ(run.err.find("OMP: Error #34: System unable to allocate necessary resources for "
                               "OMP thread:\n"),
                  0U)
            << run.err;
    }
}

// Values that libgomp cannot read get a warning and the default team; "+4"
// is read as 4. A clang build drops them with a warning, as LLVM's runtime
// would abort on most of them, and hands it the others as they stand: it
// reads "+4" and a nested level's number past INT_MAX otherwise.
TEST(Scanner, AnUnreadableTeamSizeRunsTheDefaultTeam) {
    write_fixture("abc\n");
    const std::pair<const char*, bool> values[] = {
        {"''", true},
        {"abc", true},
        {"-1", true},
        {"0", true},
        {"'3 2'", true},
        {"8,abc", true},
        {"1e3", true},
        {"4,", true},
        {"' 4 , 2 '", false},
        {"18446744073709551615", true},
        {LIBGOMP ? "+4" : nullptr, false},
        {LIBGOMP ? "3,2147483648" : nullptr, false},
    };
    for (const auto& [value, warns] : values) {
        if (value == nullptr) {
            continue;
        }
        const Outcome run = run_scanner(std::string("OMP_NUM_THREADS=") + value);
        EXPECT_EQ(run.status, 0) << value << ": " << run.err;
        EXPECT_EQ(run.out, "0: 99\n") << value;
        EXPECT_EQ(run.err.find("nvalid value for environment variable OMP_NUM_THREADS") !=
                      std::string::npos,
                  warns)
            << value << ": " << run.err;
        if (!warns) {
            EXPECT_EQ(run.err, "") << value;
        }
    }
}

// The team waits asleep unless the user chose otherwise, and the runtime says
// so where asked, once: libgomp by a spin count of 0, LLVM's runtime by no
// time awake and a lock that sleeps.
TEST(Scanner, TheTeamWaitsAsleepUnlessTheUserChoseOtherwise) {
    if (LIBGOMP && under_emulator()) {
        GTEST_SKIP() << "under an emulator the program does not start itself again";
    }
    write_fixture("abc\n");
    const std::pair<const char*, std::vector<const char*>> libgomp_cases[] = {
        {"", {"GOMP_SPINCOUNT = '0'"}},
        {"OMP_NUM_THREADS=4", {"GOMP_SPINCOUNT = '0'"}},
        {"OMP_WAIT_POLICY=active", {"OMP_WAIT_POLICY = 'ACTIVE'"}},
        {"GOMP_SPINCOUNT=1000", {"GOMP_SPINCOUNT = '1000'"}},
    };
    const std::pair<const char*, std::vector<const char*>> llvm_cases[] = {
        {"", {"KMP_BLOCKTIME='0'", "KMP_LOCK_KIND='futex'"}},
        {"OMP_NUM_THREADS=4", {"KMP_BLOCKTIME='0'", "KMP_LOCK_KIND='futex'"}},
        {"OMP_WAIT_POLICY=active KMP_LOCK_KIND=queuing",
         {"OMP_WAIT_POLICY='ACTIVE'", "KMP_LOCK_KIND='queuing'"}},
        {"KMP_BLOCKTIME=50", {"KMP_BLOCKTIME='50'"}},
    };
    for (const auto& [environment, shown] : LIBGOMP ? libgomp_cases : llvm_cases) {
        const Outcome run = run_scanner(std::string("OMP_DISPLAY_ENV=verbose ") + environment);
        EXPECT_EQ(run.status, 0) << environment;
        EXPECT_EQ(run.out, "0: 99\n") << environment;
        for (const char* setting : shown) {
            EXPECT_NE(run.err.find(setting), std::string::npos) << environment << ": " << run.err;
        }
        const std::string begin = "DISPLAY ENVIRONMENT BEGIN";
        const std::size_t first = run.err.find(begin);
        EXPECT_TRUE(first != std::string::npos &&
                    run.err.find(begin, first + 1) == std::string::npos)
            << environment << ": " << run.err;
    }
}

// Where the program cannot start itself again, the run goes on as it began.
TEST(Scanner, TheRunGoesOnWhereItCannotStartItselfAgain) {
    SKIP_WITHOUT_STRACE();
    if (!LIBGOMP || under_emulator()) {
        GTEST_SKIP() << "only a libgomp build starts itself again, and not under an emulator";
    }
    write_fixture("abc\n");
    const Outcome run = run_scanner("OMP_DISPLAY_ENV=verbose ASAN_OPTIONS=detect_leaks=0 '" STRACE
                                    "' -f -qq -o /dev/null -e trace=execve "
                                    "-e inject=execve:error=EACCES:when=1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "0: 99\n");
    EXPECT_NE(run.err.find("GOMP_SPINCOUNT = '300000'"), std::string::npos) << run.err;
}

// Whether the run started itself again, as libgomp's display of its settings
// tells: a spin count of 0 is the passive waiting that only the second start
// adds where the user chose no policy.
bool started_again(const Outcome& run) {
    return run.err.find("GOMP_SPINCOUNT = '0'") != std::string::npos;
}

struct SecondStartCase {
    const char* name;
    std::string prefix;    // the environment and the limits; LAUNCHER is the tests' launcher
    std::string launcher;  // between the emulator, if any, and the scanner
    std::string arguments;
    bool starts_again;  // natively: under an emulator, never
    int status;
    bool under_emulator_too;
};

void PrintTo(const SecondStartCase& c, std::ostream* os) { *os << c.name; }

class SecondStart : public testing::TestWithParam<SecondStartCase> {};

// The second start happens where it helps and may, and nowhere else; either
// way the run is the same, its settings are shown once, and a message too.
TEST_P(SecondStart, HappensOnlyWhereItHelps) {
    const SecondStartCase& c = GetParam();
    if (!LIBGOMP) {
        GTEST_SKIP() << "only a libgomp build starts itself again";
    }
    if (under_emulator() && !c.under_emulator_too) {
        GTEST_SKIP() << "qemu itself needs what this case takes away";
    }
    write_fixture("abc\n");
    std::string prefix = c.prefix;
    if (const std::size_t at = prefix.find("LAUNCHER"); at != std::string::npos) {
        prefix.replace(at, 8, "'" LAUNCHER "'");
    }
    const Outcome run =
        run_scanner("export OMP_DISPLAY_ENV=verbose; " + prefix, false, c.arguments, c.launcher);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.status == 0 ? "0: 99\n" : "");
    EXPECT_EQ(started_again(run), c.starts_again && !under_emulator()) << run.err;
    const auto count = [&run](const std::string& text) {
        std::size_t times = 0;
        for (std::size_t at = 0; (at = run.err.find(text, at)) != std::string::npos; ++at) {
            ++times;
        }
        return times;
    };
    EXPECT_EQ(count("DISPLAY ENVIRONMENT BEGIN"), 1U) << run.err;
    EXPECT_EQ(count("line_scanner: "), c.status == 2 ? 1U : 0U) << run.err;
}

const SecondStartCase second_start_cases[] = {
    {"TheDefaultTeam", "env -u OMP_NUM_THREADS", "", "", true, 0, true},
    {"ATeamOfFour", "OMP_NUM_THREADS=4", "", "", true, 0, true},
    {"AnUnreadableTeamSizeRunsTheDefaultTeam", "OMP_NUM_THREADS=abc", "", "", true, 0, true},
    {"ATeamOfOne", "OMP_NUM_THREADS=1", "", "", false, 0, true},
    {"ATeamOfOneWithALeadingZero", "OMP_NUM_THREADS=01", "", "", false, 0, true},
    {"ATeamOfOneAfterASpace", "OMP_NUM_THREADS=' 1'", "", "", false, 0, true},
    {"ATeamOfOneWithNestedLevels", "OMP_NUM_THREADS=1,4", "", "", false, 0, true},
    // libgomp takes the first of two entries, as getenv does.
    {"FourThenOne", "OMP_NUM_THREADS=4 LAUNCHER --append OMP_NUM_THREADS=1", "", "", true, 0, true},
    {"OneThenFour", "OMP_NUM_THREADS=1 LAUNCHER --append OMP_NUM_THREADS=4", "", "", false, 0,
     true},
    {"TheDefaultTeamOnOneProcessor", "env -u OMP_NUM_THREADS taskset -c 0", "", "", false, 0, true},
    {"ATeamOfFourOnOneProcessor", "OMP_NUM_THREADS=4 taskset -c 0", "", "", true, 0, true},
    {"AnArgument", "env -u OMP_NUM_THREADS", "", "x", false, 2, true},
    {"AnEnvironmentWithinItsRoom", "env $(seq -f 'V%g=' 3900)", "", "", true, 0, true},
    {"AnEnvironmentPastItsRoom", "env $(seq -f 'V%g=' 5000)", "", "", false, 0, true},
    {"AStackBelow32KiB", "ulimit -s 24;", "", "", false, 0, false},
    {"UnderTheLoader", "", LOADER, "", false, 0, true},
    // The kernel would name a second start after the descriptor's number.
    {"FromADescriptor", "LAUNCHER --from-descriptor", "", "", false, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SecondStart, testing::ValuesIn(second_start_cases),
                         [](const testing::TestParamInfo<SecondStartCase>& info) {
                             return std::string(info.param.name);
                         });

// Started again, the process is the one that was started: its name (the
// kernel's comm, what ps, pgrep and top show), its file and its command line.
// Read while it waits for a writer of its dump, a FIFO.
TEST(Scanner, StartedAgainItKeepsItsName) {
    if (under_emulator()) {
        GTEST_SKIP() << "under an emulator the process is the emulator's";
    }
    const std::string link = "scanner link";
    ASSERT_EQ(symlink(scanner_path().c_str(), link.c_str()), 0);
    std::remove(fixture.c_str());
    ASSERT_EQ(mkfifo(fixture.c_str(), 0600), 0);
    const std::string name = std::filesystem::path(scanner_path()).filename().string();
    const std::pair<std::string, std::string> starts[] = {{scanner_path(), name},
                                                          {"./" + link, link}};
    for (const auto& [path, comm] : starts) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::freopen((fixture + ".out").c_str(), "w", stdout);
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string proc = "/proc/" + std::to_string(child);
        // Once it runs the scanner, and past the second start, where there is
        // one: once the environment holds the policy that it adds.
        for (int wait = 0; wait < 2000; ++wait) {
            std::error_code error;
            if (std::filesystem::read_symlink(proc + "/exe", error) == scanner_path() &&
                (!LIBGOMP || read_file(proc + "/environ").find("OMP_WAIT_POLICY=passive") !=
                                 std::string::npos)) {
                break;
            }
            usleep(5000);
        }
        EXPECT_EQ(read_file(proc + "/comm"), comm.substr(0, 15) + "\n") << path;
        EXPECT_EQ(std::filesystem::read_symlink(proc + "/exe"), scanner_path()) << path;
        EXPECT_EQ(read_file(proc + "/cmdline"), path + std::string(1, '\0')) << path;
        std::ofstream(fixture) << "abc\n";
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path;
        EXPECT_EQ(read_file(fixture + ".out"), "0: 99\n") << path;
    }
    std::remove(fixture.c_str());
}

// Run with raised rights (here a copy of the scanner that is set-user-ID to
// nobody, run by root), the program does not start itself again: the
// kernel's secure mode is the place to stop.
TEST(Scanner, RaisedRightsStartOnce) {
    if (!LIBGOMP || geteuid() != 0) {
        GTEST_SKIP() << "a libgomp build, run by root, who can make a copy with raised rights";
    }
    if (ADDRESS_SANITIZER) {
        GTEST_SKIP() << "LeakSanitizer cannot watch a process with raised rights";
    }
    const auto set_user_id = [](const std::string& from, const std::string& to) {
        std::filesystem::copy_file(from, to);
        return chown(to.c_str(), 65534, 65534) == 0 && chmod(to.c_str(), 04755) == 0;
    };
    ASSERT_TRUE(set_user_id("/usr/bin/id", "id"));
    if (std::system("test \"$(./id -u)\" = 65534") != 0) {
        GTEST_SKIP() << "this file system does not honour set-user-ID";
    }
    ASSERT_TRUE(set_user_id(scanner_path(), "raised"));
    ASSERT_EQ(chmod(".", 0755), 0);  // for nobody to read the dump
    write_fixture("abc\n");
    const Outcome run =
        run_command("env -u OMP_NUM_THREADS OMP_DISPLAY_ENV=verbose " + scanner("", "./raised"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "0: 99\n");
    EXPECT_FALSE(started_again(run)) << run.err;
}

// Under a sandbox that kills a process at execve, OMP_WAIT_POLICY runs the
// program without the second start, as the README says.
TEST(Scanner, ASandboxThatForbidsExecveRunsWithAWaitPolicy) {
    write_fixture("abc\n");
    const std::string sandbox = "'" LAUNCHER "' --forbid-execve";
    const int shell =
        std::system((sandbox + " /bin/sh -c '/bin/true; exit $?' 2>/dev/null").c_str());
    if (WIFEXITED(shell) && WEXITSTATUS(shell) == 77) {
        GTEST_SKIP() << "no seccomp filter can be set here";
    }
    ASSERT_TRUE(WIFEXITED(shell) && WEXITSTATUS(shell) == 128 + SIGSYS)
        << "the filter let an execve through";
    for (const char* policy : {"passive", "active"}) {
        const Outcome run = run_scanner(std::string("OMP_WAIT_POLICY=") + policy + " " + sandbox);
        EXPECT_EQ(run.status, 0) << policy << ": " << run.err;
        EXPECT_EQ(run.out, "0: 99\n") << policy;
    }
}

// Under the loader run as a command, AT_EXECFN names the program among the
// arguments, below the environment: a large one is still counted, and a team
// that the stack cannot hold is refused, not crashed.
TEST(Scanner, UnderTheLoaderTheEnvironmentCounts) {
    if (!LIBGOMP || under_emulator()) {
        GTEST_SKIP() << "libgomp's table is on the stack, and qemu's stack is its own";
    }
    write_fixture("abc\n");
    for (const char* team : {"7500", "7800", "8000"}) {
        const Outcome run =
            run_scanner(std::string("ulimit -s 1024; X=$(head -c 100000 /dev/zero | tr '\\0' x) "
                                    "OMP_NUM_THREADS=") +
                            team,
                        false, "", LOADER);
        EXPECT_EQ(run.status, 1) << team;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.find(std::string("line_scanner: cannot start a team of ") + team +
                               " threads: the stack holds the runtime's table for "),
                  0U)
            << run.err;
    }
}

// LLVM's runtime registers itself in /dev/shm, in a file named for the
// process id and the user. One of that name that another process left or
// made is the runtime's to judge (it stops the run, as the manual page
// says): the program writes and removes no file.
TEST(Scanner, TheRuntimesRegistrationIsLeftAsItWas) {
    if (LIBGOMP) {
        GTEST_SKIP() << "only LLVM's runtime registers itself in /dev/shm";
    }
    write_fixture("abc\n");
    const std::string registration = "/dev/shm/__KMP_REGISTERED_LIB_";
    for (const std::string left : {"", "made by another user"}) {
        // The shell's process id is the scanner's, which it becomes.
        std::string prefix = "printf %s '" + left + "' >";
        prefix += registration + "$$_$(id -u); echo $$_$(id -u) >started; exec";
        const Outcome run = run_scanner(prefix);
        std::string started = read_file("started");
        started.erase(started.find_last_not_of('\n') + 1);
        std::error_code error;
        EXPECT_TRUE(std::filesystem::exists(registration + started, error)) << "\"" << left << "\"";
        EXPECT_EQ(read_file(registration + started), left);
        EXPECT_NE(run.status, 0) << "\"" << left << "\"";
        std::remove((registration + started).c_str());
    }
}

// On one processor under real-time scheduling a thread that spins while it
// waits holds up, for ever or for a time slice, the one it waits for, which
// never runs: every team ends, with the same output.
TEST(Scanner, EveryTeamEndsUnderRealTimeScheduling) {
    if (std::system("chrt -f 1 true 2>/dev/null") != 0) {
        GTEST_SKIP() << "real-time scheduling is not allowed here";
    }
    std::string expected;
    write_fixture(numbered_dump(2000, &expected));
    for (const char* policy : {"-f", "-r"}) {
        for (int team = 1; team <= 64; ++team) {
            const Outcome run =
                run_scanner("OMP_NUM_THREADS=" + std::to_string(team) +
                            " timeout -s KILL 60 chrt " + policy + " 1 taskset -c 0");
            EXPECT_EQ(run.status, 0) << "chrt " << policy << ", team of " << team;
            EXPECT_TRUE(run.out == expected) << "chrt " << policy << ", team of " << team;
        }
    }
}

// LLVM's runtime prints OMP_DISPLAY_AFFINITY's lines on standard output, from
// the team's threads as they start (libgomp on standard error): the
// program's lines still come out whole, each once, in order.
TEST(Scanner, LinesStayWholeWhileTheRuntimePrints) {
    std::string dump;
    std::string expected;
    for (int i = 0; i < 300000; ++i) {
        dump += "x\n";
        expected += std::to_string(i) + ": 120\n";
    }
    write_fixture(dump);
    const Outcome run = run_scanner("OMP_DISPLAY_AFFINITY=true OMP_NUM_THREADS=200");
    EXPECT_EQ(run.status, 0) << run.err;
    std::string lines;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) {
        if (line.rfind("OMP: ", 0) != 0) {
            lines += line + "\n";
        }
    }
    EXPECT_TRUE(lines == expected);
}

// Where the stack leaves little room, a team runs or is refused with the
// message, and never ends by a signal; a team of one always runs. (At 18 KiB
// and below the dynamic loader itself crashes now and then, before the
// program starts, as it does for any program that uses libgomp.)
TEST(Scanner, ASmallStackNeverCrashes) {
    if (under_emulator()) {
        GTEST_SKIP() << "qemu itself needs a larger stack";
    }
    write_fixture("abc\n");
    const std::string out = fixture + ".out";
    const std::string err = fixture + ".err";
    const std::string command =
        "for round in 1 2 3; do for stack in 20 24 32 64; do "
        "for team in 1 2 3 4 8 16 24 32 48 64 100 128 200 500 1000 5000; do "
        "(ulimit -s $stack; OMP_NUM_THREADS=$team " +
        scanner() + " >'" + out + "' 2>'" + err + "'); echo \"$stack $team $? $(cat '" + out +
        "')$(head -c 36 '" + err +
        "')\"; "
        "done; done; done";
    std::FILE* runs = popen(command.c_str(), "r");
    ASSERT_NE(runs, nullptr);
    char line[256];
    int count = 0;
    while (std::fgets(line, sizeof line, runs) != nullptr) {
        ++count;
        int stack = 0;
        int team = 0;
        int status = 0;
        char said[64] = {};
        ASSERT_GE(std::sscanf(line, "%d %d %d %63[^\n]", &stack, &team, &status, said), 3) << line;
        const std::string what = said;
        EXPECT_TRUE((status == 0 && what == "0: 99") ||
                    (status == 1 && team > 1 && what == "line_scanner: cannot start a team of"))
            << line;
    }
    pclose(runs);
    EXPECT_EQ(count, 3 * 4 * 16);
}

// On a terminal, standard output is line-buffered: a write that fails there
// leaves fwrite's count whole and only sets the stream's error flag. The
// second write to the terminal fails (strace -P counts only its writes).
TEST(Scanner, AFailedWriteToATerminalIsAFailure) {
    SKIP_WITHOUT_STRACE();
    SKIP_WITHOUT_TERMINAL();
    write_fixture("a\nb\nc\n");
    const std::string inner = "OMP_NUM_THREADS=1 ASAN_OPTIONS=detect_leaks=0 '" STRACE
                              "' -f -qq -o /dev/null -P \"$(tty)\" -e trace=write "
                              "-e inject=write:error=EIO:when=2 " +
                              scanner() + "; echo status=$?";
    std::string quoted;  // for the single-quoted word that script runs
    for (const char c : inner) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    const std::string out = fixture + ".out";
    const std::string command = "'" SCRIPT "' -qc '" + quoted + "' /dev/null >'" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(out),
              "0: 97\r\nline_scanner: error writing standard output: Input/output error\r\n"
              "status=1\r\n");
}

// The scanner stalls on a pipe that nobody reads yet, well before the end of
// the dump: Linux's pipe holds 64 KiB by default, and the scanner's output
// block is as large, so the wait below ends once the pipe is full. The dump
// is then changed by `change`, and the pipe is read.
template <typename Change>
Outcome run_while_changing(const Change& change) {
    const std::string err = fixture + ".err";
    const std::string command = "OMP_NUM_THREADS=2 " + scanner() + " 2>'" + err + "'";
    std::FILE* out = popen(command.c_str(), "r");
    int queued = 0;
    for (int wait = 0; wait < 10000 && queued < 65536; ++wait) {
        if (ioctl(fileno(out), FIONREAD, &queued) != 0) {
            break;
        }
        usleep(1000);
    }
    change();
    std::string bytes;
    char block[65536];
    for (std::size_t got = 0; (got = std::fread(block, 1, sizeof block, out)) > 0;) {
        bytes.append(block, got);
    }
    const int status = pclose(out);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, bytes, read_file(err)};
}

struct ShrinkCase {
    const char* name;
    off_t past_the_last_line;  // bytes of a line left after the new end
};

void PrintTo(const ShrinkCase& c, std::ostream* os) { *os << c.name; }

class Shrinking : public testing::TestWithParam<ShrinkCase> {};

// Lines of 1502 bytes that end in '~': a line cut by the new end is all 'a'.
TEST_P(Shrinking, PrintsOnlyTheWholeLinesAndFails) {
    const std::string line = std::string(1501, 'a') + "~\n";
    std::string dump;
    std::string expected;
    const int kept = 20000;
    for (int i = 0; i < 30000; ++i) {
        dump += line;
        if (i < kept) {
            expected += std::to_string(i) + ": 126\n";
        }
    }
    write_fixture(dump);
    const auto new_size = static_cast<off_t>(kept * line.size()) + GetParam().past_the_last_line;
    const Outcome run =
        run_while_changing([new_size] { EXPECT_EQ(truncate(fixture.c_str(), new_size), 0); });
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out == expected)
        << run.out.substr(run.out.size() > 40 ? run.out.size() - 40 : 0);
    EXPECT_EQ(run.err, "line_scanner: " + fixture + " shrank while it was read\n");
}

const ShrinkCase shrink_cases[] = {{"MidRecord", 700}, {"RightAfterANewline", 0}};

INSTANTIATE_TEST_SUITE_P(Cases, Shrinking, testing::ValuesIn(shrink_cases),
                         [](const testing::TestParamInfo<ShrinkCase>& info) {
                             return std::string(info.param.name);
                         });

// Written while it is read, a dump gives lines that match neither its old
// content nor its new: a run that reads it to its end says so and fails,
// whether the dump was rewritten in place, grew, or only had its time set. A
// dump that ends smaller is told as one that shrank. A run that stops at its
// limit read nothing past its last record: what happens there is not told.
struct ChangeCase {
    const char* name;
    int lines;            // of the dump, "x" each
    std::string written;  // after the stall: what the dump then holds
    bool appended;        // or rewritten in place with it
    off_t cut_to;         // or, where not negative, cut to this size
    const char* told;     // null where the run ends well
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class Changing : public testing::TestWithParam<ChangeCase> {};

TEST_P(Changing, IsToldWhereTheRunReadIt) {
    const ChangeCase& c = GetParam();
    std::string dump;
    for (int i = 0; i < c.lines; ++i) {
        dump += "x\n";
    }
    write_fixture(dump);
    const Outcome run = run_while_changing([&c] {
        if (c.cut_to >= 0) {
            EXPECT_EQ(truncate(fixture.c_str(), c.cut_to), 0);
        } else if (c.written.empty()) {  // only the time
            const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
            EXPECT_EQ(utimensat(AT_FDCWD, fixture.c_str(), times, 0), 0);
        } else {
            std::ofstream(fixture, c.appended ? std::ios::binary | std::ios::app
                                              : std::ios::binary | std::ios::trunc)
                << c.written;
        }
    });
    EXPECT_EQ(run.out.compare(0, 7, "0: 120\n"), 0) << run.out.substr(0, 40);
    EXPECT_TRUE(run.out.back() == '\n');
    if (c.told == nullptr) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), line_scanner::record_limit);
        return;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "line_scanner: " + fixture + " " + c.told + " while it was read\n");
    if (c.appended && !c.written.empty()) {  // the old lines and the new, whole
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), c.lines + 1);
    }
}

constexpr int past_the_limit = line_scanner::record_limit + 10;
const ChangeCase change_cases[] = {
    {"RewrittenLarger", 100000, std::string(300000, 'y'), false, -1, "changed"},
    {"RewrittenSmaller", 100000, std::string(1000, 'y'), false, -1, "shrank"},
    {"Appended", 100000, "z\n", true, -1, "changed"},
    {"ItsTimeSet", 100000, "", false, -1, "changed"},
    {"AppendedPastTheLimit", past_the_limit, "z\n", true, -1, nullptr},
    {"ItsTimeSetPastTheLimit", past_the_limit, "", false, -1, nullptr},
    {"CutPastTheLimit", past_the_limit, "", false, off_t{2} * (line_scanner::record_limit + 2),
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, Changing, testing::ValuesIn(change_cases),
                         [](const testing::TestParamInfo<ChangeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

// Each test in a folder of its own, which it leaves where it fails.
class OwnFolder : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& /*test*/) override {
        start_ = std::filesystem::current_path();
        char name[] = "runs/XXXXXX";
        std::filesystem::create_directories("runs");
        if (mkdtemp(name) == nullptr || chdir(name) != 0) {
            std::perror("scanner_test: cannot make a folder for the test");
            std::exit(1);
        }
        folder_ = std::filesystem::current_path();
    }
    void OnTestEnd(const testing::TestInfo& test) override {
        std::filesystem::current_path(start_);
        if (test.result()->Passed()) {
            std::filesystem::remove_all(folder_);
        }
    }
    std::filesystem::path start_;
    std::filesystem::path folder_;
};

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // A scanner of one implementation that this processor lacks cannot run:
    // every test of it skips (ctest reads 77 as skipped).
    if (const char* under_test = std::getenv("SCANNER_UNDER_TEST"); under_test != nullptr) {
        const auto row = std::find_if(std::begin(line_scanner::implementations),
                                      std::end(line_scanner::implementations),
                                      [under_test](const line_scanner::implementation& each) {
                                          return std::string(each.name) == under_test;
                                      });
        if (row == std::end(line_scanner::implementations) || !row->runs()) {
            std::printf("this processor does not run the %s implementation\n", under_test);
            return 77;
        }
    }
    testing::UnitTest::GetInstance()->listeners().Append(new OwnFolder);
    return RUN_ALL_TESTS();
}
