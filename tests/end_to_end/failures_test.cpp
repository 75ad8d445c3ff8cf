// SPDX-License-Identifier: MIT
// Runs that fail: a read of the dump, a write of the output, the start.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "harness.h"
#include "run_state.h"

namespace {

using namespace end_to_end;  // NOLINT(google-build-using-namespace)
// gtest finds it by argument-dependent lookup, to print a case by its name.
using end_to_end::operator<<;  // NOLINT(misc-unused-using-decls)

#if STRACE_INJECTS  // else the configure step names them, with the reason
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

class DumpReadFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(DumpReadFailure, PrintsOnlyTheWholeRecordsBeforeIt) {
    const std::size_t filler = line_scanner::input_buffer_size - GetParam().before.size();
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

INSTANTIATE_TEST_SUITE_P(Cases, DumpReadFailure, testing::ValuesIn(failure_cases), by_name());

// Which worker meets the failure is up to the team, so where it stands is not
// known; the output must still be whole true lines and stop there.
TEST(Failing, ReadFailureStopsTheWholeTeam) {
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

class OutputFailure : public testing::TestWithParam<OutputFailureCase> {};

TEST_P(OutputFailure, FailsWithTheMessage) {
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

INSTANTIATE_TEST_SUITE_P(Cases, OutputFailure, testing::ValuesIn(output_failure_cases), by_name());
#endif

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

const std::string usage = "line_scanner: takes no arguments: it reads " + fixture +
                          ", fixed when it was built (version " VERSION
                          "; man line_scanner says how to read another dump)\n";
const StartFailureCase start_failure_cases[] = {
    {"MissingInput", false, "", 1,
     "line_scanner: cannot open " + fixture + ": No such file or directory\n"},
    {"InputIsAFolder", true, "", 1,
     "line_scanner: error reading " + fixture + ": Is a directory\n"},
    {"AnArgument", false, "other.txt", 2, usage},
    {"AnOption", false, "--help", 2, usage},
    {"StandardInputNamed", false, "-", 2, usage},
};

INSTANTIATE_TEST_SUITE_P(Cases, StartFailure, testing::ValuesIn(start_failure_cases), by_name());

// A build for the standard input, under each of its names, says to give
// the dump there.
TEST(Failing, AStandardInputBuildWithAnArgumentSaysWhereItReads) {
    const char* emulator = std::getenv("SCANNER_EMULATOR");
    const std::pair<const char*, const char*> builds[] = {{STDIN_SCANNER, "/dev/stdin"},
                                                          {FD_0_SCANNER, "/dev/fd/0"},
                                                          {PROC_FD_0_SCANNER, "/proc/self/fd/0"}};
    for (const auto& [scanner, path] : builds) {
        const Outcome run = run_command(std::string(emulator != nullptr ? emulator : "") + " '" +
                                        scanner + "' --version </dev/null");
        EXPECT_EQ(run.status, 2) << path;
        EXPECT_EQ(run.out, "") << path;
        EXPECT_EQ(run.err, std::string("line_scanner: takes no arguments: it reads its standard "
                                       "input, ") +
                               path +
                               ", fixed when it was built (version " VERSION
                               "; line_scanner < dump reads a dump)\n");
    }
}

// A build for the standard input whose standard input is closed cannot open
// it, and says so.
TEST(Failing, AStandardInputBuildWithItsInputClosed) {
    const char* emulator = std::getenv("SCANNER_EMULATOR");
    const Outcome run =
        run_command(std::string(emulator != nullptr ? emulator : "") + " '" STDIN_SCANNER "' <&-");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "line_scanner: cannot open /dev/stdin: Bad file descriptor\n");
}

}  // namespace
