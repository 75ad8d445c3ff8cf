#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "record_step.h"

namespace {

struct Variant {
    const char* name;
    int (*find)(const char*, int);
    int (*nul_max)(const char*, int, bool*);
};

// Every build of the code that this processor runs.
std::vector<Variant> variants() {
    std::vector<Variant> runnable = {{"baseline", find_max_baseline, nul_max_baseline}};
    if (__builtin_cpu_supports("avx2")) {
        runnable.push_back({"avx2", find_max_avx2, nul_max_avx2});
    }
    return runnable;
}

struct Case {
    std::string bytes;
    int count;
    int expected;
};

TEST(FindMax, Table) {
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
    for (const Variant& variant : variants()) {
        for (const Case& c : cases) {
            EXPECT_EQ(variant.find(c.bytes.data(), c.count), c.expected)
                << variant.name << " \"" << c.bytes << "\" " << c.count;
        }
    }
    for (const Case& c : cases) {
        EXPECT_EQ(find_max(c.bytes.data(), c.count), c.expected) << "find_max " << c.count;
    }
}

// Each length goes its own way through the pieces and blocks; the maximum
// must be found at every position of every length that any of them can see.
// The line ends a heap block, so AddressSanitizer sees a read past it.
TEST(FindMax, FindsTheMaximumAtEveryPosition) {
    for (const Variant& variant : variants()) {
        for (int length = 1; length <= 300; ++length) {
            std::vector<char> line(static_cast<size_t>(length));
            for (int at = 0; at < length; ++at) {
                for (int i = 0; i < length; ++i) {
                    line[static_cast<size_t>(i)] = i % 3 == 0 ? 'a' : '\x90';
                }
                line[static_cast<size_t>(at)] = '~';
                ASSERT_EQ(variant.find(line.data(), length), '~')
                    << variant.name << " " << length << " " << at;
            }
        }
    }
}

// One pass finds the maximum and whether a NUL is there; measure then takes
// the record up to its first NUL. Every NUL position of every short length,
// with the maximum before it and a greater byte after it.
TEST(Measure, StopsAtTheFirstNulWhereverItStands) {
    for (const Variant& variant : variants()) {
        for (int length = 1; length <= 100; ++length) {
            std::vector<char> line(static_cast<size_t>(length) + 1, 'b');
            line[static_cast<size_t>(length)] = '\0';
            bool nul = true;
            ASSERT_EQ(variant.nul_max(line.data(), length, &nul), 'b') << length;
            ASSERT_FALSE(nul) << variant.name << " " << length;
            for (int at = 0; at < length; ++at) {
                std::fill(line.begin(), line.end() - 1, 'b');
                line[static_cast<size_t>(at)] = '\0';
                line[static_cast<size_t>(length - 1)] = at + 1 < length ? '~' : '\0';
                const int expected = at + 1 < length ? '~' : length > 1 ? 'b' : 0;
                ASSERT_EQ(variant.nul_max(line.data(), length, &nul), expected)
                    << variant.name << " " << length << " " << at;
                ASSERT_TRUE(nul) << variant.name << " " << length << " " << at;
            }
        }
    }
    for (int length = 1; length <= 100; ++length) {
        for (int at = 0; at <= length; ++at) {
            std::vector<char> line(static_cast<size_t>(length) + 1, 'b');
            line[static_cast<size_t>(at)] = '\0';
            if (at + 1 < length) {
                line[static_cast<size_t>(length - 1)] = '~';
            }
            int line_length = -1;
            ASSERT_EQ(measure(line.data(), length, &line_length), at > 0 ? 'b' : 0)
                << length << " " << at;
            ASSERT_EQ(line_length, at) << length << " " << at;
        }
    }
}

// The output line is the bytes of "%d: %d\n" at every change of width.
TEST(FormatLine, SameBytesAsThePrintFormat) {
    std::vector<int> line_numbers = {0, 999999, 2147483647};
    for (int power = 1; power <= 100000; power *= 10) {
        line_numbers.insert(line_numbers.end(), {power - 1, power, power + 1});
    }
    for (const int line_number : line_numbers) {
        for (int maximum = 0; maximum <= 127; ++maximum) {
            char expected[32];
            std::snprintf(expected, sizeof expected, "%d: %d\n", line_number, maximum);
            char line[24];
            const std::size_t size = format_line(line, line_number, maximum);
            ASSERT_EQ(std::string(line, size), expected);
        }
    }
}

// The vector skip tests white space as is_white_space does, for every byte
// at every lane, and is_white_space is the scan format's set.
TEST(WhiteSpace, VectorSkipAgreesWithTheByteTest) {
    for (int c = 0; c < 256; ++c) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_EQ(is_white_space(byte), c == ' ' || (c >= '\t' && c <= '\r')) << c;
        for (int at = 0; at < 32; ++at) {
            std::string run = std::string(32, '\t') + "x";
            for (int i = 0; i < 32; i += 2) {
                run[static_cast<size_t>(i)] = "\n \v\f\r"[i % 5];
            }
            run[static_cast<size_t>(at)] = static_cast<char>(byte);
            const char* stop = skip_white_space_blocks(run.data(), run.data() + 32);
            ASSERT_EQ(stop - run.data(), is_white_space(byte) ? 32 : at) << c << " " << at;
        }
    }
}

}  // namespace
