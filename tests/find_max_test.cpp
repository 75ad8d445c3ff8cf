#include <gtest/gtest.h>

#include <string>

#include "line_scanner.h"

namespace {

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
    for (const Case& c : cases) {
        EXPECT_EQ(find_max(c.bytes.data(), c.count), c.expected)
            << '"' << c.bytes << "\" " << c.count;
    }
}

// A vectorised loop has a body and a remainder; the maximum must be found at
// every position of every length that either can see.
TEST(FindMax, FindsTheMaximumAtEveryPosition) {
    for (int length = 1; length <= 130; ++length) {
        for (int at = 0; at < length; ++at) {
            std::string line(static_cast<size_t>(length), '\x90');
            for (int i = 0; i < length; i += 3) {
                line[static_cast<size_t>(i)] = 'a';
            }
            line[static_cast<size_t>(at)] = '~';
            ASSERT_EQ(find_max(line.data(), length), '~') << length << " " << at;
        }
    }
}

}  // namespace
