// SPDX-License-Identifier: MIT
// The records of real dumps, end to end, and the dump's reading: the limit,
// the standard input, the path as given, a dump that shrinks or changes.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "run_state.h"
#include "scan_format.h"

namespace {

using namespace end_to_end;  // NOLINT(google-build-using-namespace)
// gtest finds it by argument-dependent lookup, to print a case by its name.
using end_to_end::operator<<;  // NOLINT(misc-unused-using-decls)

struct RecordCase {
    const char* name;
    std::string input;
    std::string expected;
};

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

INSTANTIATE_TEST_SUITE_P(Cases, Records, testing::ValuesIn(record_cases), by_name());

TEST(Dump, SameOutputForEveryTeamSize) {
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

TEST(Dump, StopsAfterOneMillionRecords) {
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

// The README shows the demo's first lines: its first block of code that
// is no command is them.
TEST(Dump, TheReadmesExampleIsTheDemosFirstLines) {
    // The first block of code whose opening fence names no language.
    std::istringstream readme(read_file(SOURCE_DIR "/README.md"));
    std::string example;
    bool in_block = false;
    bool in_example = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("```", 0) == 0) {
            if (in_example) {
                break;
            }
            in_example = !in_block && line == "```";
            in_block = !in_block;
        } else if (in_example) {
            example += line + "\n";
        }
    }
    ASSERT_FALSE(example.empty());

    write_fixture(read_file(SOURCE_DIR "/sample/wiki_sample.txt"));
    const Outcome run = run_scanner();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.substr(0, example.size()), example);
}

// The builds for the standard input, by each of its names, under the
// emulator if one is set.
std::vector<std::string> standard_input_readers() {
    const char* emulator = std::getenv("SCANNER_EMULATOR");
    const std::string before = std::string(emulator != nullptr ? emulator : "") + " '";
    return {before + STDIN_SCANNER "'", before + FD_0_SCANNER "'", before + PROC_FD_0_SCANNER "'"};
}

// A build for /dev/stdin (or /dev/fd/0, /proc/self/fd/0) reads the standard
// input that it was given, from where the caller left it.
TEST(Dump, AStandardInputBuildReadsWhatItWasGiven) {
    const std::string fifo = fixture + ".fifo";
    write_fixture("header\nabc\n");
    // Each input as the shell words before the reader and after it.
    const std::string inputs[][3] = {
        {"a FIFO whose writer has finished",
         "(printf 'abc\\n' >'" + fifo + "' &); timeout -s KILL 20 ", " <'" + fifo + "'"},
        {"a file after the shell read its first line", "(read -r header; ", ") <'" + fixture + "'"},
        {"a pipe", "printf 'abc\\n' | ", ""},
        {"a socket",
         "python3 -c 'import socket, subprocess, sys\n"
         "ours, its = socket.socketpair()\n"
         "ours.sendall(b\"abc\\n\"); ours.close()\n"
         "sys.exit(subprocess.run(sys.argv[1], shell=True, stdin=its).returncode)' \"",
         "\""},
    };
    const std::string to_out = " >'" + fixture + ".out'";
    for (const std::string& reader : standard_input_readers()) {
        for (const auto& [input, before, after] : inputs) {
            std::remove(fifo.c_str());
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            std::string command = before;
            command += reader;
            command += after;
            command += to_out;
            EXPECT_EQ(std::system(command.c_str()), 0) << reader << ", " << input;
            EXPECT_EQ(read_file(fixture + ".out"), "0: 99\n") << reader << ", " << input;
        }
    }
    std::remove(fifo.c_str());
}

// Stopped by its limit, a build for the standard input leaves a file's
// offset just past the millionth record and the white space after it, so
// that the next reader of the same input begins at the record after it.
TEST(Dump, AStandardInputBuildStoppedByItsLimitLeavesTheRestUnread) {
    std::string dump;
    for (int i = 0; i < line_scanner::record_limit; ++i) {
        dump += "x\n";
    }
    write_fixture(dump + " \n\n\t  next 1\nnext 2\n");
    for (const std::string& reader : standard_input_readers()) {
        std::string command = "(";
        command += reader;
        command += " >/dev/null; head -n 1) <'" + fixture + "'";
        const Outcome run = run_command(command);
        EXPECT_EQ(run.status, 0) << reader << ": " << run.err;
        EXPECT_EQ(run.out, "next 1\n") << reader;
    }
}

// The dump's path reaches the program as it was given, '#', '\\', ';' and '"'
// and all: the program reads it and names it.
TEST(Dump, ReadsTheDumpPathAsGiven) {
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
    for (int wait = 0; wait < 10000 && queued < static_cast<int>(line_scanner::output_block_size);
         ++wait) {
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

INSTANTIATE_TEST_SUITE_P(Cases, Shrinking, testing::ValuesIn(shrink_cases), by_name());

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
    ASSERT_FALSE(run.out.empty()) << run.err;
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

INSTANTIATE_TEST_SUITE_P(Cases, Changing, testing::ValuesIn(change_cases), by_name());

// A dump replaced under its path (by rename, as an editor or a download
// saves it) while it is read is read whole, as it was when it was opened:
// its lines are true, and the run ends well.
TEST(Dump, AReplacedDumpIsReadWhole) {
    std::string expected;
    write_fixture(numbered_dump(100000, &expected));
    const Outcome run = run_while_changing([] {
        std::ofstream("new dump", std::ios::binary) << "new\n";
        EXPECT_EQ(std::rename("new dump", fixture.c_str()), 0);
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == expected);
}

}  // namespace
