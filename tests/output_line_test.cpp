// SPDX-License-Identifier: MIT
// The output line against the print format.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "output_line.h"

namespace {

using namespace line_scanner;

// Counted up from 0 past the millionth record, the line number's text makes
// the bytes of "%d: %d\n" with every maximum at every change of width, and
// with one maximum or another in between. The line's room ends a heap block.
TEST(FormatLine, SameBytesAsThePrintFormat) {
    line_number_text number = first_line_number;
    std::vector<char> line(longest_line);
    const auto power_of_ten = [](int n) {
        for (; n >= 10 && n % 10 == 0; n /= 10) {
        }
        return n == 1;
    };
    for (int line_number = 0; line_number <= 1000001; ++line_number, count_up(&number)) {
        const bool width_changes = power_of_ten(line_number) || power_of_ten(line_number + 1);
        for (int maximum = width_changes ? 0 : line_number % 128; maximum <= 127;
             maximum += width_changes ? 1 : 128) {
            char expected[32];
            std::snprintf(expected, sizeof expected, "%d: %d\n", line_number, maximum);
            const std::size_t size =
                put_line(line.data(), printed_digits(number), number.size, maximum);
            ASSERT_EQ(std::string(line.data(), size), expected);
        }
    }
}

}  // namespace
