// SPDX-License-Identifier: MIT
// record_loop.h of each implementation: the maximum over a table and sweeps of
// every length and position; the record read through the whole read on
// streams of the test's own (a source that fails once where a case says, as a
// disk with a bad block does, and one that returns short reads, as a pipe
// does, into stream buffers of odd sizes), held to the scan format; the step;
// and the record loop against the steps alone, on dumps that put each kind of
// record at every lane of a chunk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdio_ext.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "each_implementation.h"
#include "implementations.h"
#include "plain_max.h"
#include "scan_record.h"
#include "stream_source.h"

namespace line_scanner {

void PrintTo(const run_end& end, std::ostream* os) {
    *os << "{out " << testing::PrintToString(end.out) << ", lines_read " << end.lines_read
        << ", stopped " << end.stopped << ", read_error " << end.read_error << ", write_error "
        << end.write_error << ", shrunk " << end.shrunk << ", position " << end.position << "}";
}

}  // namespace line_scanner

namespace {

using namespace line_scanner;

struct Case {
    std::string bytes;
    int count;
    int expected;
};

TEST_P(EachImplementation, FindMaxTable) {
    const Case cases[] = {
        {"abc", 3, 99},
        {"Hello", 5, 111},
        {"abc", 0, 0},
        {"abc", -1, 0},
        {"\xc3\xa9", 2, 0},
        {"a\xff", 2, 97},
        {"\x7f", 1, 127},
        {"\x80", 1, 0},
        {std::string("A\0B", 3), 3, 66},  // the count, not a NUL, ends the scan
        {"   ", 3, 32},
        {"az", 1, 97},  // bytes past the count are not read
    };
    const implementation& variant = GetParam();
    for (const Case& c : cases) {
        EXPECT_EQ(variant.find_max(c.bytes.data(), c.count), c.expected)
            << variant.name << " \"" << c.bytes << "\" " << c.count;
    }
}

// Each length goes its own way through the pieces and blocks; the maximum
// must be found at every position of every length that any of them can see.
// The line ends a heap block, so AddressSanitizer sees a read past it.
TEST_P(EachImplementation, FindMaxFindsTheMaximumAtEveryPosition) {
    const implementation& variant = GetParam();
    for (int length = 1; length <= 300; ++length) {
        std::vector<char> line(static_cast<size_t>(length));
        for (int at = 0; at < length; ++at) {
            for (int i = 0; i < length; ++i) {
                line[static_cast<size_t>(i)] = i % 3 == 0 ? 'a' : '\x90';
            }
            line[static_cast<size_t>(at)] = '~';
            ASSERT_EQ(variant.find_max(line.data(), length), '~')
                << variant.name << " " << length << " " << at;
        }
    }
}

// Bytes above 0x7F are negative and never raise the maximum from 0, at every
// length that each block and the rest after them can see.
TEST_P(EachImplementation, FindMaxBytesAbove7FGiveZeroAtEveryLength) {
    const implementation& variant = GetParam();
    for (int length = 1; length <= 64; ++length) {
        for (const char high : {'\x80', '\xce', '\xff'}) {
            const std::string line(static_cast<std::size_t>(length), high);
            ASSERT_EQ(variant.find_max(line.data(), length), 0) << variant.name << " " << length;
        }
    }
}

// Every code from 0 to 127 as a record's largest, among bytes above 0x7F, at
// every length that the blocks see: the small codes too, which a clamp off by
// one would lose. Held to the plain maximum.
TEST_P(EachImplementation, FindMaxEveryCodeAtEveryLengthIsThePlainMaximum) {
    const implementation& variant = GetParam();
    for (int length = 1; length <= 70; ++length) {
        for (int code = 0; code < 128; ++code) {
            std::string line(static_cast<std::size_t>(length), '\xc3');
            line[static_cast<std::size_t>(code % length)] = static_cast<char>(code);
            const int expected = plain_max(line.data(), length);
            ASSERT_EQ(variant.find_max(line.data(), length), expected)
                << variant.name << " " << length << " " << code;
        }
    }
}

// A record read, of an implementation or the reference's.
struct Variant {
    const char* name;
    int (*read)(std::FILE*, char*, int*, bool*);
};

// The record read of an implementation, as a variant.
Variant read_of(const implementation& each) { return {each.name, each.read_record}; }

struct Outcome {
    std::vector<std::string> records;
    bool failed;
    int error;
};

// The scan format's reads, as a variant's.
int scan_reference(std::FILE* stream, char* line_buffer, int* /*maximum*/, bool* /*cut_by_end*/) {
    return scan_record(stream, line_buffer);
}

Outcome read_all(const Variant& variant, const std::string& bytes, std::size_t fail_at) {
    stream_source source{bytes.data(), bytes.size(), 0, fail_at};
    std::vector<char> default_buffer;
    std::FILE* stream = open_stream_source(&source, &default_buffer);
    static char line_buffer[line_buffer_size];
    Outcome outcome{{}, false, 0};
    errno = 0;
    int maximum = 0;
    // A failed read ends the run, as it ends the record step's.
    while (variant.read(stream, line_buffer, &maximum, nullptr) != EOF) {
        outcome.records.emplace_back(line_buffer);
        if (std::ferror(stream) != 0) {
            break;
        }
    }
    outcome.error = errno;
    outcome.failed = std::ferror(stream) != 0;
    std::fclose(stream);
    return outcome;
}

struct FailureCase {
    const char* name;
    std::string bytes;
    std::size_t fail_at;
    std::vector<std::string> records;  // those read whole before the failure
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ReadFailure : public EachImplementationAndCase<FailureCase> {};

TEST_P(ReadFailure, StopsWithTheRecordsBeforeIt) {
    const auto& [each, c] = GetParam();
    const Outcome outcome = read_all(read_of(each), c.bytes, c.fail_at);
    EXPECT_EQ(outcome.records, c.records);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.error, EIO);
    // The reference agrees (glibc's scan does not always leave errno set).
    const Outcome reference = read_all({"scan format", scan_reference}, c.bytes, c.fail_at);
    EXPECT_EQ(reference.records, c.records) << "scan format";
    EXPECT_TRUE(reference.failed) << "scan format";
}

// "abc\ndef\n  ghi\n": the failure's offset is where the byte stands.
const std::string three = "abc\ndef\n  ghi\n";
// A record is whole once its newline or its 2000th byte is read, whatever
// fails after it; one that the failure cut before either is not.
const FailureCase failure_cases[] = {
    {"BeforeAnyByte", three, 0, {}},
    {"InsideARecord", three, 5, {"abc"}},
    {"RightAtARecordsEnd", three, 7, {"abc"}},
    {"RightAfterTheNewline", three, 8, {"abc", "def"}},
    {"InTheWhiteSpace", three, 9, {"abc", "def"}},
    {"BeforeTheNextRecord", three, 10, {"abc", "def"}},
    {"InsideTheNextRecord", three, 11, {"abc", "def"}},
    {"WhereTheEndWouldBe", three, three.size(), {"abc", "def", "ghi"}},
    {"InTheLeadingNewlines", "\n\n abc\n", 2, {}},
    {"RightBeforeTheCut", std::string(2000, 'a') + "b\n", 1999, {}},
    {"AtTheCutOfALongLine", std::string(2000, 'a') + "b\n", 2000, {std::string(2000, 'a')}},
    {"AfterTheCutOfALongLine", std::string(2000, 'a') + "b\n", 2001, {std::string(2000, 'a')}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadFailure,
                         testing::Combine(testing::ValuesIn(implementations),
                                          testing::ValuesIn(failure_cases)),
                         case_and_implementation_name<FailureCase>);

TEST_P(EachImplementation, ReadRecordEndOfInputIsNoFailure) {
    const Variant variant = read_of(GetParam());
    const Outcome outcome = read_all(variant, three, std::string::npos);
    EXPECT_EQ(outcome.records, (std::vector<std::string>{"abc", "def", "ghi"})) << variant.name;
    EXPECT_FALSE(outcome.failed) << variant.name;
}

// Each record is measured as it is read, up to its first NUL; bytes above
// 0x7F before a NUL count nothing, whatever their number.
TEST_P(EachImplementation, ReadRecordMeasuresUpToTheFirstNul) {
    const std::string bytes =
        std::string("ab\0~\n~~~\nc\x80\n", 12) + std::string(20, '\xce') + std::string("\0x\n", 3);
    const Variant variant = read_of(GetParam());
    std::FILE* stream = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
    static char line_buffer[line_buffer_size];
    const int expected[][2] = {{2, 'b'}, {3, '~'}, {2, 'c'}, {20, 0}};
    for (const auto& record : expected) {
        int maximum = -1;
        EXPECT_EQ(variant.read(stream, line_buffer, &maximum, nullptr), record[0]) << variant.name;
        EXPECT_EQ(maximum, record[1]) << variant.name;
    }
    int maximum = -1;
    EXPECT_EQ(variant.read(stream, line_buffer, &maximum, nullptr), EOF) << variant.name;
    std::fclose(stream);
}

// Seeded dumps of records up to 2500 bytes (so some are cut at 2000), with
// NULs, bytes above 0x7F and runs of every white space between them, some
// long enough for the widest blocks, so that every kind of byte stands at
// some window's edge.
std::string mixed_dump(unsigned seed, std::size_t size) {
    std::string dump;
    while (dump.size() < size) {
        seed = seed * 1103515245U + 12345U;
        const std::size_t length =
            (seed >> 4) % 8 == 0 ? 1990 + (seed >> 8) % 20 : (seed >> 8) % 90;
        for (std::size_t i = 0; i < length; ++i) {
            seed = seed * 1103515245U + 12345U;
            const unsigned pick = (seed >> 16) % 100;
            dump += pick == 0   ? '\0'
                    : pick < 10 ? static_cast<char>(0x80 + pick)
                    : pick < 14 ? ' '
                                : static_cast<char>(33 + pick % 94);
        }
        seed = seed * 1103515245U + 12345U;
        for (std::size_t i = (seed >> 8) % ((seed >> 20) % 4 == 0 ? 90 : 12); i > 0; --i) {
            dump += " \t\n\v\f\r\n\n"[(seed >> (i % 16)) % 8];
        }
        dump += '\n';
    }
    return dump;
}

TEST_P(EachImplementation, ReadRecordAgreesWithTheScanFormatThroughOddBuffersAndShortReads) {
    std::vector<std::string> dumps = {"\n\n  \x01\nabc",
                                      std::string(2000, 'a') + "  \nb\n" + std::string(4001, 'c')};
    for (unsigned seed = 1; seed <= 3; ++seed) {
        dumps.push_back(mixed_dump(seed, 30000));
    }
    for (const std::size_t buffer_size : {1U, 2U, 3U, 15U, 16U, 17U, 31U, 32U, 33U, 64U, 4096U}) {
        for (const std::string& dump : dumps) {
            for (const unsigned pattern : {0U, 7U}) {  // whole reads, and most of them short
                EXPECT_EQ(disagreement(GetParam().read_record, dump.data(), dump.size(),
                                       buffer_size, pattern),
                          "")
                    << GetParam().name << ", buffer of " << buffer_size << ", dump of "
                    << dump.size() << ", pattern " << pattern;
            }
        }
    }
}

// The step itself, as main sets it up, on a stream of the test's own: the
// limit, the end, the shrink check with the record that the end cut
// withheld, and a failed read after a whole record. Each case runs the
// worker's share as the program does, and record_step alone.
struct StepOutcome {
    std::string out;
    int lines_read;
    bool stopped;
    bool shrunk;
    int read_error;
};

enum class Drive { work, steps_alone };

StepOutcome run_steps(const implementation& each, std::FILE* stream, off_t size_at_open,
                      int max_lines, Drive drive) {
    static char line_buffer[line_buffer_size];
    static char output[output_block_size];
    // Nothing is written out: the block holds every line of these cases.
    run_state run{stream, line_buffer, size_at_open, {output, 0, output_block_size - longest_line}};
    run.max_lines = max_lines;
    if (drive == Drive::work) {
        each.work(&run);
    } else {
        while (each.record_step(&run)) {
        }
    }
    return {std::string(output, run.output.used), run.lines_read, run.stopped, run.shrunk,
            run.read_error};
}

struct StepCase {
    const char* name;
    std::string dump;
    off_t size_at_open;  // as fstat gave it when the dump was opened
    int max_lines;
    StepOutcome expected;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class Step : public EachImplementationAndCase<StepCase> {};

TEST_P(Step, PrintsAndStopsAsTheRunDoes) {
    const auto& [each, c] = GetParam();
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fwrite(c.dump.data(), 1, c.dump.size(), file);
    for (const Drive drive : {Drive::work, Drive::steps_alone}) {
        std::rewind(file);
        const StepOutcome outcome = run_steps(each, file, c.size_at_open, c.max_lines, drive);
        const StepOutcome& expected = c.expected;
        const char* const how = drive == Drive::work ? "work" : "record_step alone";
        EXPECT_EQ(outcome.out, expected.out) << how;
        EXPECT_EQ(outcome.lines_read, expected.lines_read) << how;
        EXPECT_EQ(outcome.stopped, expected.stopped) << how;
        EXPECT_EQ(outcome.shrunk, expected.shrunk) << how;
        EXPECT_EQ(outcome.read_error, expected.read_error) << how;
    }
    std::fclose(file);
}

const StepCase step_cases[] = {
    {"StopsAtTheLimit", "a\nb\nc\n", 6, 2, {"0: 97\n1: 98\n", 2, false, false, 0}},
    {"StopsAtTheEnd", "a\nb\n", 4, record_limit, {"0: 97\n1: 98\n", 2, true, false, 0}},
    {"KeepsALastLineThatTheEndCut",
     "a\nbc",
     4,
     record_limit,
     {"0: 97\n1: 99\n", 2, true, false, 0}},
    {"ShrunkWithholdsTheRecordThatTheEndCut",
     "a\nbc",
     10,
     record_limit,
     {"0: 97\n", 1, true, true, 0}},
    {"ShrunkKeepsAWholeLastRecord",
     "a\nbc\n",
     10,
     record_limit,
     {"0: 97\n1: 99\n", 2, true, true, 0}},
    {"GrownIsNoFailure", "a\nbc", 2, record_limit, {"0: 97\n1: 99\n", 2, true, false, 0}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Step,
                         testing::Combine(testing::ValuesIn(implementations),
                                          testing::ValuesIn(step_cases)),
                         case_and_implementation_name<StepCase>);

TEST_P(EachImplementation, StepAFailedReadStopsAfterTheWholeRecord) {
    const std::string dump = "ab\ncd\n";
    for (const Drive drive : {Drive::work, Drive::steps_alone}) {
        stream_source source{dump.data(), dump.size(), 0,
                             3};  // fails right after the first newline
        std::vector<char> default_buffer;
        std::FILE* stream = open_stream_source(&source, &default_buffer);
        const StepOutcome outcome = run_steps(GetParam(), stream, 0, record_limit, drive);
        std::fclose(stream);
        EXPECT_EQ(outcome.out, "0: 98\n");
        EXPECT_EQ(outcome.lines_read, 1);
        EXPECT_TRUE(outcome.stopped);
        EXPECT_EQ(outcome.read_error, EIO);
    }
}

// The worker's share takes most records a window at a time: it ends as the
// steps alone would, whatever the window's edges cut, wherever a read fails
// or the limit falls (at the first record too, which the step reads).
TEST_P(EachImplementation, WorkEndsAsTheStepsAloneDo) {
    std::vector<std::string> dumps = {"a\nb\n\n  c\x01\n" + std::string(2000, 'd') + "e\n",
                                      std::string("x\n\0y\n\n~\n", 8)};
    std::string short_lines;  // many records a window, so that the limit falls inside one
    for (int i = 0; i < 100; ++i) {
        short_lines +=
            std::string(static_cast<std::size_t>(i % 7 + 1), static_cast<char>('a' + i % 26));
        short_lines += i % 5 == 0 ? "\n \n" : "\n";
    }
    dumps.push_back(short_lines);
    for (unsigned seed = 4; seed <= 6; ++seed) {
        dumps.push_back(mixed_dump(seed, 20000));
    }
    const implementation& each = GetParam();
    for (const std::string& dump : dumps) {
        for (const std::size_t buffer_size : {1U, 2U, 16U, 33U, 64U, 4096U}) {
            for (const unsigned pattern : {0U, 7U}) {
                for (const std::size_t fail_at : {dump.size() / 3, std::string::npos}) {
                    for (const int max_lines : {record_limit, 1, 5, 37}) {
                        const auto end = [&](void (*work)(run_state*)) {
                            return run_to_end(work, each.record_step, dump.data(), dump.size(),
                                              buffer_size, pattern, fail_at, max_lines);
                        };
                        EXPECT_EQ(end(each.work), end(nullptr))
                            << each.name << ", dump of " << dump.size() << ", buffer of "
                            << buffer_size << ", pattern " << pattern << ", failing at " << fail_at
                            << ", limit " << max_lines;
                    }
                }
            }
        }
    }
}

// Dumps that put each kind of record at every place of a 64-byte chunk:
// records of every length to 130, of low codes (below the newline's, so that
// a newline measured with its record shows), of codes above 0x7F, and of
// both, each between white space of several kinds; lines around the width,
// cut at every lane of a chunk, with white space or none at the cut; runs of
// every byte; and records that hold a NUL.
std::vector<std::string> chunk_sweeps() {
    const std::string gaps[] = {"\n",
                                "\n\n",
                                " \t\n",
                                "\n \r\n\v\f ",
                                std::string(70, ' ') + "\n",
                                "\n" + std::string(70, '\t')};
    std::vector<std::string> dumps;
    for (const std::string& gap : gaps) {
        std::string dump = "first\n";
        for (int length = 1; length <= 130; ++length) {
            for (const char kind : {'\x01', '\xc3', 'q'}) {
                std::string record(static_cast<std::size_t>(length), kind);
                record[static_cast<std::size_t>(length * 5 % length)] = '\x08';
                record.back() = length % 2 == 0 ? ' ' : record.back();  // white space at its end
                record.front() = kind == 'q' ? '~' : record.front();
                dump += record + gap;
            }
        }
        dumps.push_back(dump);
    }
    std::string widths = "first\n";
    for (int length = 1930; length <= 2070; ++length) {
        widths += std::string(static_cast<std::size_t>(length), 'w');
        widths[widths.size() - 1 - static_cast<std::size_t>(length % 70)] = '~';
        widths += length % 3 == 0 ? "\n" : length % 3 == 1 ? "  \n" : "\n\n x\n";
    }
    widths += std::string(2000, 'a') + " \n" + std::string(2000, 'b') + "c\n";
    dumps.push_back(widths);
    std::string every_byte = "first\n";  // as white space or not
    for (int code = 0; code < 256; ++code) {
        if (code != '\n') {
            every_byte += "\n\n" + std::string(70, static_cast<char>(code)) + "z\n";
        }
    }
    dumps.push_back(every_byte);
    std::string nuls = "first\n";
    for (int at = 0; at < 70; ++at) {
        std::string record(70, 'n');
        record[static_cast<std::size_t>(at)] = '\0';
        nuls += record + (at % 2 == 0 ? "\n" : " \n ");
    }
    dumps.push_back(nuls);
    return dumps;
}

// The loop cuts those as the steps alone do, and the step's read as the
// scan format does, through windows of several sizes.
TEST_P(EachImplementation, WorkCutsEveryKindOfRecordAtEveryPlaceOfAChunk) {
    const implementation& each = GetParam();
    for (const std::string& dump : chunk_sweeps()) {
        for (const std::size_t buffer_size :
             {100U, 128U, 129U, 160U, 192U, 255U, 256U, 1000U, 4096U, 65536U}) {
            const auto end = [&](void (*work)(run_state*)) {
                return run_to_end(work, each.record_step, dump.data(), dump.size(), buffer_size, 0,
                                  std::string::npos, record_limit);
            };
            EXPECT_EQ(end(each.work), end(nullptr))
                << each.name << ", dump of " << dump.size() << ", buffer of " << buffer_size;
            EXPECT_EQ(disagreement(each.read_record, dump.data(), dump.size(), buffer_size, 0), "")
                << each.name << ", dump of " << dump.size() << ", buffer of " << buffer_size;
        }
    }
}

// A record cut at 2000 bytes at every lane of a chunk, its 2000th byte its
// one largest, then its rest or white space that ends before the chunk's
// end, at it or past it, and records after it. The loop's chunks begin at
// the record after the step's first, so the prefix's length sets the lane.
std::vector<std::string> cut_sweeps() {
    std::vector<std::string> dumps;
    for (int prefix = 1; prefix <= 64; ++prefix) {
        const int cut_lane = (prefix + 1 + 2000) % 64;
        for (const int white : {0, 63 - cut_lane, 64 - cut_lane, 65 - cut_lane}) {
            std::string dump = "F\n" + std::string(static_cast<std::size_t>(prefix), 'p') + "\n";
            dump +=
                std::string(1999, 'a') + "~" + std::string(static_cast<std::size_t>(white), ' ');
            dump += white == 0 ? "bbbb\n" : "}next\n";  // its first byte its largest
            for (int line = 0; line < 100; ++line) {
                dump += "z\n";
            }
            dumps.push_back(dump);
        }
    }
    return dumps;
}

TEST_P(EachImplementation, WorkCutsALongRecordAtEveryLane) {
    const implementation& each = GetParam();
    for (const std::string& dump : cut_sweeps()) {
        for (const std::size_t buffer_size : {192U, 4096U}) {
            const auto end = [&](void (*work)(run_state*)) {
                return run_to_end(work, each.record_step, dump.data(), dump.size(), buffer_size, 0,
                                  std::string::npos, record_limit);
            };
            const run_end loop = end(each.work);
            EXPECT_EQ(loop, end(nullptr)) << each.name << ", " << testing::PrintToString(dump);
            // The cut record's line is the third: its 2000th byte, ~, is its maximum.
            EXPECT_EQ(loop.out.substr(0, 20), "0: 70\n1: 112\n2: 126\n") << each.name;
        }
    }
}

// Standard output as `path` while `run` runs, its lines flushed or dropped
// after it; the error flag cleared.
template <typename Run>
auto with_standard_output(const char* path, Run run) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int target = open(path, O_WRONLY);
    dup2(target, STDOUT_FILENO);
    close(target);
    auto result = run();
    __fpurge(stdout);
    std::clearerr(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return result;
}

// Writing inside the loop: a failed write stops it there, as it stops the
// steps alone, with the records after it left unread; a write that works
// goes on. Short records, so that stdout's own buffer fills inside a window.
TEST_P(EachImplementation, WorkStopsAtAFailedWrite) {
    const implementation& each = GetParam();
    std::string dump;
    for (int line = 0; line < 3000; ++line) {
        dump += line % 3 == 0 ? "ab\n \n" : "c\n";
    }
    for (const char* path : {"/dev/full", "/dev/null"}) {
        for (const std::size_t output_limit : {0U, 100U, 5000U}) {
            const auto end = [&](void (*work)(run_state*)) {
                return with_standard_output(path, [&] {
                    return run_to_end(work, each.record_step, dump.data(), dump.size(), 65536, 0,
                                      std::string::npos, record_limit, output_limit);
                });
            };
            const run_end loop = end(each.work);
            EXPECT_EQ(loop, end(nullptr)) << each.name << ", " << path << ", " << output_limit;
            EXPECT_EQ(loop.write_error, std::string(path) == "/dev/full" ? ENOSPC : 0) << path;
            // All but the lines in stdout's buffer when the write failed.
            EXPECT_EQ(loop.lines_read < 3000, std::string(path) == "/dev/full") << path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Implementations, EachImplementation, testing::ValuesIn(implementations),
                         implementation_name);

}  // namespace
