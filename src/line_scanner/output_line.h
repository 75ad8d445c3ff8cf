// SPDX-License-Identifier: MIT
// The output line, the bytes of "%d: %d\n", made without a conversion.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

namespace line_scanner {

// A line number in decimal, counted up a step at a time: the numbers only
// go up by one, so a step changes one digit, and one step in ten another,
// where a conversion from binary takes a division a digit pair.
struct line_number_text {
    char digits[16];  // room for the 10 of INT_MAX, copied whole
    std::size_t size;
};

inline void count_up(line_number_text* number) {
    std::size_t at = number->size;
    while (at > 0 && number->digits[at - 1] == '9') {
        number->digits[--at] = '0';
    }
    if (at > 0) {
        ++number->digits[at - 1];
    } else {  // 9 to 10, 99 to 100 …: every digit is now 0
        number->digits[0] = '1';
        number->digits[number->size++] = '0';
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
    std::memcpy(line, number.digits, sizeof number.digits);
    std::memcpy(line + number.size, text.bytes, sizeof text.bytes);
    return number.size + text.size;
}

}  // namespace line_scanner
