// SPDX-License-Identifier: MIT
// OMP_NUM_THREADS read as libgomp 12.2 reads it: each value's first number
// (0 where libgomp warns "Invalid value" and runs the default team), and the
// plain list that a clang build hands to LLVM's runtime; the other settings
// that judge a team, read as libgomp reads them; the stack's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "omp_environment.h"

namespace {

struct TeamValue {
    const char* value;
    unsigned long first;
    const char* plain;  // for a value that libgomp reads
};

const TeamValue team_values[] = {
    {"", 0, ""},
    {" ", 0, ""},
    {"0", 0, ""},
    {"1", 1, "1"},
    {"+1", 1, "1"},
    {"-1", 0, ""},  // strtoul wraps it past LONG_MAX
    {"01", 1, "1"},
    {"0x10", 0, ""},  // decimal only: the 0, then "x10"
    {"1e3", 0, ""},
    {"4,2", 4, "4,2"},
    {"4,", 0, ""},
    {",4", 0, ""},
    {" 4 ", 4, "4"},
    {" 4 , 2 ", 4, "4,2"},
    {"4abc", 0, ""},
    {"2147483647", 2147483647, "2147483647"},
    {"2147483648", 2147483648, "2147483648"},
    {"9223372036854775807", 9223372036854775807, "9223372036854775807"},
    {"9223372036854775808", 0, ""},  // past LONG_MAX
    {"18446744073709551615", 0, ""},
    {"18446744073709551616", 0, ""},  // past ULONG_MAX
    {"-18446744069414584320", 4294967296, "4294967296"},
    {"3,2147483648", 3, "3,2147483647"},  // a nested level's, held to INT_MAX for LLVM's runtime
};

TEST(TeamList, ReadsAsLibgompDoes) {
    for (const TeamValue& each : team_values) {
        std::string plain(std::strlen(each.value), '?');
        EXPECT_EQ(line_scanner::read_team_list(each.value, plain.data()), each.first)
            << "\"" << each.value << "\"";
        if (each.first != 0) {
            EXPECT_STREQ(plain.c_str(), each.plain) << "\"" << each.value << "\"";
        }
    }
}

// OMP_THREAD_LIMIT (no zero) and OMP_MAX_ACTIVE_LEVELS (zero allowed) as
// libgomp 12.2 reads them, and OMP_DYNAMIC.
struct NumberValue {
    const char* value;
    bool zero_allowed;
    bool read;
    unsigned long number;
};

const NumberValue number_values[] = {
    {"4", false, true, 4},
    {" 4 ", false, true, 4},
    {"+4", false, true, 4},
    {"0", false, false, 0},
    {"0", true, true, 0},
    {" 0 ", true, true, 0},
    {"", true, false, 0},
    {" ", true, false, 0},
    {"4,2", false, false, 0},
    {"4x", false, false, 0},
    {"abc", true, false, 0},
    {"-1", true, false, 0},  // wraps past LONG_MAX
    {"9223372036854775807", false, true, 9223372036854775807},
    {"9223372036854775808", false, false, 0},
    {"99999999999999999999", false, false, 0},  // past ULONG_MAX
};

TEST(Number, ReadsAsLibgompDoes) {
    for (const NumberValue& each : number_values) {
        unsigned long number = 12345;
        EXPECT_EQ(line_scanner::read_number(each.value, each.zero_allowed, &number), each.read)
            << "\"" << each.value << "\"";
        EXPECT_EQ(number, each.read ? each.number : 12345) << "\"" << each.value << "\"";
    }
}

TEST(Truth, ReadsAsLibgompDoes) {
    const std::pair<const char*, int> values[] = {
        {"true", 1},  {"TRUE", 1},  {" True ", 1},  {"trueish", 1},  // warned of, and taken
        {"false", 0}, {"FALSE", 0}, {"falsely", 0}, {"", -1},
        {"yes", -1},  {"1", -1},    {" ", -1},
    };
    for (const auto& [value, truth] : values) {
        EXPECT_EQ(line_scanner::read_truth(value), truth) << "\"" << value << "\"";
    }
}

// The end of the mapping that the kernel names [stack]: the test runs again
// under the loader run as a command and with large environments (see
// CMakeLists.txt).
TEST(StackEnd, IsTheEndOfTheStacksMapping) {
    std::ifstream maps("/proc/self/maps");
    std::uintptr_t end = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.size() > 7 && line.compare(line.size() - 7, 7, "[stack]") == 0) {
            end = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
        }
    }
    ASSERT_NE(end, 0U) << "no [stack] in /proc/self/maps";
    EXPECT_EQ(line_scanner::stack_end(), end);
}

}  // namespace
