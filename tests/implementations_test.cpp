// SPDX-License-Identifier: MIT
// The maximum of each implementation over a table of bytes and sweeps of
// every length and position, and the choice of implementation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "each_implementation.h"
#include "implementations.h"
#include "plain_max.h"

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

// The widest implementation that the processor runs is the one chosen: with
// EXPECTED_IMPLEMENTATION set (under qemu as a processor without AVX2, say),
// that one; otherwise the widest whose flag /proc/cpuinfo shows.
TEST(Choice, TheWidestImplementationThatTheProcessorRunsIsChosen) {
    std::string expected = "baseline";
    if (const char* named = std::getenv("EXPECTED_IMPLEMENTATION"); named != nullptr) {
        expected = named;
    } else {
        std::ifstream cpuinfo("/proc/cpuinfo");
        for (std::string line; std::getline(cpuinfo, line);) {
            if (line.rfind("flags", 0) == 0 && (line + " ").find(" avx2 ") != std::string::npos) {
                expected = "avx2";
            }
        }
    }
    EXPECT_EQ(chosen_implementation().name, expected);
}

INSTANTIATE_TEST_SUITE_P(Implementations, EachImplementation, testing::ValuesIn(implementations),
                         implementation_name);

}  // namespace
