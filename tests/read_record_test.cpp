// The record read on a stream whose source fails once, after a chosen number
// of bytes, as a disk that hits a bad block does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "record_step.h"

namespace {

struct Source {
    std::string bytes;
    std::size_t fail_at;  // past the end: never fails
    std::size_t at = 0;
    bool failed = false;
};

ssize_t read_source(void* cookie, char* buffer, std::size_t size) {
    auto* source = static_cast<Source*>(cookie);
    if (source->at == source->fail_at && !source->failed) {
        source->failed = true;  // once: a retry would go on past the fault
        errno = EIO;
        return -1;
    }
    const std::size_t end = source->at < source->fail_at
                                ? std::min(source->fail_at, source->bytes.size())
                                : source->bytes.size();
    const std::size_t count = std::min(size, end - source->at);
    source->bytes.copy(buffer, count, source->at);
    source->at += count;
    return static_cast<ssize_t>(count);
}

struct Outcome {
    std::vector<std::string> records;
    bool failed;
    int error;
};

Outcome read_all(const std::string& bytes, std::size_t fail_at) {
    Source source{bytes, fail_at};
    std::FILE* stream = fopencookie(&source, "r", {read_source, nullptr, nullptr, nullptr});
    static char line_buffer[2001];
    Outcome outcome{{}, false, 0};
    errno = 0;
    int maximum = 0;
    while (read_record(stream, line_buffer, &maximum) != EOF) {
        outcome.records.emplace_back(line_buffer);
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

class ReadFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ReadFailure, StopsWithTheRecordsBeforeIt) {
    const Outcome outcome = read_all(GetParam().bytes, GetParam().fail_at);
    EXPECT_EQ(outcome.records, GetParam().records);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.error, EIO);
}

// "abc\ndef\n  ghi\n": the failure's offset is where the byte stands.
const std::string three = "abc\ndef\n  ghi\n";
const FailureCase failure_cases[] = {
    {"BeforeAnyByte", three, 0, {}},
    {"InsideARecord", three, 5, {"abc"}},
    {"RightAtARecordsEnd", three, 7, {"abc"}},
    {"RightAfterTheNewline", three, 8, {"abc"}},
    {"InTheWhiteSpace", three, 9, {"abc"}},
    {"BeforeTheNextRecord", three, 10, {"abc"}},  // the skip must see a byte that ends it
    {"InsideTheNextRecord", three, 11, {"abc", "def"}},
    {"WhereTheEndWouldBe", three, three.size(), {"abc", "def"}},
    {"InTheLeadingNewlines", "\n\n abc\n", 2, {}},
    {"AtTheCutOfALongLine", std::string(2000, 'a') + "b\n", 2000, {}},
    {"AfterTheCutOfALongLine", std::string(2000, 'a') + "b\n", 2001, {std::string(2000, 'a')}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadFailure, testing::ValuesIn(failure_cases),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ReadRecord, EndOfInputIsNoFailure) {
    const Outcome outcome = read_all(three, std::string::npos);
    EXPECT_EQ(outcome.records, (std::vector<std::string>{"abc", "def", "ghi"}));
    EXPECT_FALSE(outcome.failed);
}

// Each record is measured as it is read, up to its first NUL.
TEST(ReadRecord, MeasuresUpToTheFirstNul) {
    const std::string bytes("ab\0~\n~~~\nc\x80\n", 12);
    std::FILE* stream = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
    static char line_buffer[2001];
    int maximum = -1;
    EXPECT_EQ(read_record(stream, line_buffer, &maximum), 2);
    EXPECT_EQ(maximum, 'b');
    EXPECT_EQ(read_record(stream, line_buffer, &maximum), 3);
    EXPECT_EQ(maximum, '~');
    EXPECT_EQ(read_record(stream, line_buffer, &maximum), 2);
    EXPECT_EQ(maximum, 'c');
    EXPECT_EQ(read_record(stream, line_buffer, &maximum), EOF);
    std::fclose(stream);
}

}  // namespace
