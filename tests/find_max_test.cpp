#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_scanner.h"

namespace {

struct Variant {
    const char* name;
    int (*find)(const char*, int);
};

// Every build of the loop that this processor runs, and the pick among them.
std::vector<Variant> variants() {
    std::vector<Variant> runnable = {{"find_max", find_max}, {"baseline", find_max_baseline}};
    if (__builtin_cpu_supports("avx2")) {
        runnable.push_back({"avx2", find_max_avx2});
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
}

// A vectorised loop has an unrolled body and a remainder; the maximum must
// be found at every position of every length that any of them can see.
TEST(FindMax, FindsTheMaximumAtEveryPosition) {
    for (const Variant& variant : variants()) {
        for (int length = 1; length <= 300; ++length) {
            for (int at = 0; at < length; ++at) {
                std::string line(static_cast<size_t>(length), '\x90');
                for (int i = 0; i < length; i += 3) {
                    line[static_cast<size_t>(i)] = 'a';
                }
                line[static_cast<size_t>(at)] = '~';
                ASSERT_EQ(variant.find(line.data(), length), '~')
                    << variant.name << " " << length << " " << at;
            }
        }
    }
}

}  // namespace
