// SPDX-License-Identifier: MIT
// The byte scans of each implementation over tables of bytes and sweeps of every
// length and position: the maximum, the window copy and the white space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
// length that each piece and block can see, in find_max and in the copy.
TEST_P(EachImplementation, FindMaxBytesAbove7FGiveZeroAtEveryLength) {
    const implementation& variant = GetParam();
    for (int length = 1; length <= 64; ++length) {
        for (const char high : {'\x80', '\xce', '\xff'}) {
            const std::string line(static_cast<std::size_t>(length), high);
            ASSERT_EQ(variant.find_max(line.data(), length), 0) << variant.name << " " << length;
            int maximum = 0;
            bool nul = false;
            std::vector<char> copy(line.size());
            variant.copy_window(line.data(), line.data() + length, copy.data(), &maximum, &nul);
            ASSERT_EQ(maximum, 0) << variant.name << " copy " << length;
        }
    }
}

// Every code from 0 to 127 as a record's largest, among bytes above 0x7F, at
// every length that the pieces and blocks see: the small codes too, which a
// clamp off by one would lose. Held to the plain maximum, in find_max and in
// the copy.
TEST_P(EachImplementation, FindMaxEveryCodeAtEveryLengthIsThePlainMaximum) {
    const implementation& variant = GetParam();
    for (int length = 1; length <= 70; ++length) {
        for (int code = 0; code < 128; ++code) {
            std::string line(static_cast<std::size_t>(length), '\xc3');
            line[static_cast<std::size_t>(code % length)] = static_cast<char>(code);
            const int expected = plain_max(line.data(), length);
            ASSERT_EQ(variant.find_max(line.data(), length), expected)
                << variant.name << " " << length << " " << code;
            if (code == '\n') {
                continue;  // the copy stops there
            }
            int maximum = 0;
            bool nul = false;
            std::vector<char> copy(line.size());
            variant.copy_window(line.data(), line.data() + length, copy.data(), &maximum, &nul);
            ASSERT_EQ(maximum, expected) << variant.name << " copy " << length << " " << code;
        }
    }
}

// One pass copies a window of the stream's buffer up to its first newline,
// and measures what it copied; without the copy, it measures the same. Every
// length up to a few blocks (with AVX2 two turns of two, a block and what is
// left after them), with the newline at every place or nowhere, and the
// maximum at every place, below the newline's code so that a newline
// measured with the record shows; then a NUL at every place. The window ends
// a heap block, as does the copy's room, so that AddressSanitizer sees a
// byte read or written past them.
TEST_P(EachImplementation, CopyWindowCopiesAndMeasuresUpToTheNewline) {
    const implementation& variant = GetParam();
    for (int length = 0; length <= 200; ++length) {
        const auto size = static_cast<std::size_t>(length);
        for (int newline = 0; newline <= length; ++newline) {  // `length`: none
            for (int at = -1; at < length; ++at) {             // -1: no NUL
                // One byte at the least: a window of the stream's buffer is never null.
                std::vector<char> window(std::max<std::size_t>(size, 1), '\x90');
                for (std::size_t i = 0; i < size; i += 3) {
                    window[i] = '\x05';
                }
                if (newline < length) {
                    window[static_cast<std::size_t>(newline)] = '\n';
                }
                const int peak = newline > 0 ? (at + 5) % newline : -1;
                if (peak >= 0 && peak != at) {
                    window[static_cast<std::size_t>(peak)] = '\x07';
                }
                if (at >= 0 && at != newline) {
                    window[static_cast<std::size_t>(at)] = '\0';
                }
                std::vector<char> copy(window.size());
                int maximum = 0;
                bool nul = false;
                const char* cut = variant.copy_window(window.data(), window.data() + length,
                                                      copy.data(), &maximum, &nul);
                const auto count = static_cast<std::size_t>(newline);
                ASSERT_EQ(cut - window.data(), newline)
                    << variant.name << " " << length << " " << newline << " " << at;
                ASSERT_TRUE(std::equal(window.begin(), window.begin() + newline, copy.begin()))
                    << variant.name << " " << length << " " << newline << " " << at;
                ASSERT_EQ(maximum, plain_max(window.data(), newline))
                    << variant.name << " " << length << " " << newline << " " << at;
                ASSERT_EQ(nul, at >= 0 && static_cast<std::size_t>(at) < count)
                    << variant.name << " " << length << " " << newline << " " << at;
                // The same pass without the copy.
                int measured = 0;
                bool measured_nul = false;
                ASSERT_EQ(variant.measure_window(window.data(), window.data() + length, &measured,
                                                 &measured_nul),
                          cut)
                    << variant.name << " " << length << " " << newline << " " << at;
                ASSERT_EQ(measured, maximum);
                ASSERT_EQ(measured_nul, nul);
            }
        }
    }
}

// The vector skips test white space as is_white_space does, for every byte
// at every place of a run long enough for each implementation's widest blocks, and
// is_white_space is the scan format's set. A skip stops at the first other
// byte, or where fewer than 16 bytes are left. The run ends a heap block.
TEST_P(EachImplementation, WhiteSpaceVectorSkipAgreesWithTheByteTest) {
    const std::size_t length = 100;
    std::vector<char> run(length);
    for (std::size_t i = 0; i < length; ++i) {
        run[i] = "\t\n \v\f\r\t \t"[i % 9];
    }
    const implementation& variant = GetParam();
    const std::ptrdiff_t all_white =
        variant.skip_white_space_blocks(run.data(), run.data() + length) - run.data();
    ASSERT_GT(all_white, static_cast<std::ptrdiff_t>(length) - 16) << variant.name;
    ASSERT_LE(all_white, static_cast<std::ptrdiff_t>(length)) << variant.name;
    for (int c = 0; c < 256; ++c) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_EQ(is_white_space(byte), c == ' ' || (c >= '\t' && c <= '\r')) << c;
        for (std::ptrdiff_t at = 0; at < static_cast<std::ptrdiff_t>(length); ++at) {
            std::vector<char> changed = run;
            changed[static_cast<std::size_t>(at)] = static_cast<char>(byte);
            const std::ptrdiff_t stop =
                variant.skip_white_space_blocks(changed.data(), changed.data() + length) -
                changed.data();
            ASSERT_EQ(stop, is_white_space(byte) || at >= all_white ? all_white : at)
                << variant.name << " " << c << " " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Implementations, EachImplementation, testing::ValuesIn(implementations),
                         implementation_name);

}  // namespace
