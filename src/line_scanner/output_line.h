// SPDX-License-Identifier: MIT
// The output line, the bytes of "%d: %d\n", made without a conversion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace line_scanner {

// A line number in decimal, counted up a step at a time, as one word with
// the last digit in its lowest byte, so that a step stays in a register: as
// bytes in memory, each line's copy of them waited for the step's store
// (lines of 2 bytes in 0.94 of the time; one worker, AMD EPYC).
struct line_number_text {
    std::uint64_t digits;  // ASCII; the bytes above the first digit hold 0
    std::size_t size;      // 1 to 8
};

// The text of line number 0.
constexpr line_number_text first_line_number = {'0', 1};

inline void count_up(line_number_text* number) {
    if ((number->digits & 0xFFU) != '9') {  // nine steps in ten
        ++number->digits;
        return;
    }
    // The 9s at the end go to 0, and the digit before them up by one; past
    // the first digit, a 1 goes before them.
    unsigned shift = 0;
    while (shift < 8 * number->size && (number->digits >> shift & 0xFFU) == '9') {
        number->digits -= std::uint64_t{'9' - '0'} << shift;
        shift += 8;
    }
    if (shift < 8 * number->size) {
        number->digits += std::uint64_t{1} << shift;
    } else {
        number->digits |= std::uint64_t{'1'} << shift;
        ++number->size;
    }
}

// ": M\n" for every maximum M from 0 to 127, copied whole.
struct maximum_text {
    char bytes[8];
    std::size_t size;
};

constexpr std::array<maximum_text, 128> make_maximum_texts() {
    std::array<maximum_text, 128> texts{};
    for (int maximum = 0; maximum < 128; ++maximum) {
        maximum_text& text = texts[static_cast<std::size_t>(maximum)];
        text.bytes[text.size++] = ':';
        text.bytes[text.size++] = ' ';
        if (maximum >= 100) {
            text.bytes[text.size++] = static_cast<char>('0' + maximum / 100);
        }
        if (maximum >= 10) {
            text.bytes[text.size++] = static_cast<char>('0' + maximum / 10 % 10);
        }
        text.bytes[text.size++] = static_cast<char>('0' + maximum % 10);
        text.bytes[text.size++] = '\n';
    }
    return texts;
}

inline constexpr std::array<maximum_text, 128> maximum_texts = make_maximum_texts();

// format_line copies both texts whole: the most that it writes.
constexpr std::size_t longest_line = sizeof(line_number_text::digits) + sizeof(maximum_text::bytes);

// The output line, the bytes of "%d: %d\n", for the line number `number`
// and a maximum in 0..127, as find_max gives it. Writes longest_line bytes
// at most; returns the line's length.
inline std::size_t format_line(char* line, const line_number_text& number, int maximum) {
    const maximum_text& text = maximum_texts[static_cast<std::size_t>(maximum)];
    // The first digit in the lowest byte, the bytes past the last 0.
    const std::uint64_t digits = __builtin_bswap64(number.digits) >> (64 - 8 * number.size);
    std::memcpy(line, &digits, sizeof digits);
    std::memcpy(line + number.size, text.bytes, sizeof text.bytes);
    return number.size + text.size;
}

}  // namespace line_scanner
