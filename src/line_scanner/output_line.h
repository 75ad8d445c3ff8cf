// SPDX-License-Identifier: MIT
// The output line, the bytes of "%d: %d\n", made without a conversion, and
// the block of lines that goes to standard output whole.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "scan_format.h"

namespace line_scanner {

// A line number in decimal, as one word with the last digit in its lowest
// byte, so that a step stays in a register; the bytes above the first hold 0.
struct line_number_text {
    std::uint64_t digits;
    std::size_t size;  // 1 to 8
};
static_assert(record_limit < 100000000);
constexpr line_number_text first_line_number = {'0', 1};

inline void count_up(line_number_text* number) {
    if ((number->digits & 0xFFU) != '9') {  // nine steps in ten
        ++number->digits;
        return;
    }
    // The 9s at the end go to 0 and the digit before them up; past the first, a 1 goes before.
    unsigned shift = 0;
    for (; shift < 8 * number->size && (number->digits >> shift & 0xFFU) == '9'; shift += 8) {
        number->digits -= std::uint64_t{'9' - '0'} << shift;
    }
    if (shift < 8 * number->size) {
        number->digits += std::uint64_t{1} << shift;
    } else {
        number->digits |= std::uint64_t{'1'} << shift;
        ++number->size;
    }
}

inline std::uint64_t printed_digits(const line_number_text& number) {  // as printed
    return __builtin_bswap64(number.digits) >> (64 - 8 * number.size);
}

// ": M\n" for every maximum M from 0 to 127, copied whole.
struct maximum_text {
    char bytes[8];
    std::size_t size;
};

constexpr std::array<maximum_text, 128> make_maximum_texts() {
    std::array<maximum_text, 128> texts{};
    for (std::size_t maximum = 0; maximum < texts.size(); ++maximum) {
        const std::size_t digits = maximum >= 100 ? 3 : maximum >= 10 ? 2 : 1;
        maximum_text& text = texts[maximum];
        text = {{':', ' '}, digits + 3};
        for (std::size_t at = 0, rest = maximum; at < digits; ++at, rest /= 10) {
            text.bytes[1 + digits - at] = static_cast<char>('0' + rest % 10);
        }
        text.bytes[2 + digits] = '\n';
    }
    return texts;
}

inline constexpr std::array<maximum_text, 128> maximum_texts = make_maximum_texts();

constexpr std::size_t longest_line = sizeof(line_number_text::digits) + sizeof(maximum_text::bytes);

// The line of `size` digits `printed` and a maximum in 0..127; its length.
inline std::size_t put_line(char* line, std::uint64_t printed, std::size_t size, int maximum) {
    const maximum_text& text = maximum_texts[static_cast<std::size_t>(maximum)];
    std::memcpy(line, &printed, sizeof printed);
    std::memcpy(line + size, text.bytes, sizeof text.bytes);
    return size + text.size;
}

// The lines gathered for standard output (an fwrite a line cost as much as
// the record's read), flushed once they pass `limit`: 0 on a terminal, where
// each line goes out as it is made, as the line-buffered stream would have it.
struct output_block {
    char* bytes = nullptr;
    std::size_t used = 0;
    std::size_t limit = 0;
    int error = 0;  // of the write that failed
};
constexpr std::size_t output_block_size = 1 << 16;

// Standard output keeps its lock, as the runtime may write there too. On a
// terminal, a failed write leaves fwrite's count whole and sets the error flag.
inline void flush(output_block* out) {
    const std::size_t size = out->used;
    out->used = 0;
    if (std::fwrite(out->bytes, 1, size, stdout) != size || std::ferror(stdout) != 0) {
        out->error = errno;
    }
}

}  // namespace line_scanner
