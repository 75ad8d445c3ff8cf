// SPDX-License-Identifier: MIT
// The marks of a chunk's records on a table of chunks written as text, held to
// the record rules read a byte at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "record_marks.h"
#include "scan_format.h"

namespace {

using namespace line_scanner;

struct Case {
    const char* name;
    std::string text;   // '|' a newline, '_' a space, '>' a tab, '^' a carriage return
    std::string marks;  // 's' a record's first byte, 'e' its newline
    std::uint64_t carry_in;
    std::uint64_t carry_out;
};

const Case cases[] = {
    {"one-byte records", "a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|q|r|s|t|u|v|w|x|y|z|A|B|C|D|E|F|",
     ".esesesesesesesesesesesesesesesesesesesesesesesesesesesesesesese", 0, 1},
    {"white space inside, after and between records",
     "ab__|__cd|||>_ef_>|g_h|____________________________________ijk|_",
     "....e..s.e....s...es..e....................................s..e.", 0, 1},
    {"begins in the white space after a record",
     "__|>__x|yz______________________________________________________",
     "......ses.......................................................", 1, 0},
    {"white space alone, newlines in it",
     "_|__|||__________________________________________________|______",
     "................................................................", 1, 1},
    {"begins in a record", "tail of a record|next|_________________________________________|",
     "................es...e..........................................", 0, 1},
    {"CR LF lines keep the CR", "ab^|cd^|ef^|gh^|ij^|kl^|mn^|op^|qr^|st^|uv^|wx^|yz^|01^|23^|45^|",
     "...es..es..es..es..es..es..es..es..es..es..es..es..es..es..es..e", 0, 1},
    {"a record that goes on past the chunk",
     "x|^|^yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy",
     ".e...s..........................................................", 0, 0},
};

TEST(RecordMarks, StartsEndsAndCarryOfAChunk) {
    for (const Case& c : cases) {
        ASSERT_EQ(c.text.size(), 64U) << c.name;
        std::uint64_t white = 0;
        std::uint64_t newlines = 0;
        for (std::size_t lane = 0; lane < 64; ++lane) {
            const char byte = c.text[lane] == '|'   ? '\n'
                              : c.text[lane] == '_' ? ' '
                              : c.text[lane] == '>' ? '\t'
                              : c.text[lane] == '^' ? '\r'
                                                    : c.text[lane];
            white |= (is_white_space(static_cast<unsigned char>(byte)) ? 1ULL : 0ULL) << lane;
            newlines |= (byte == '\n' ? 1ULL : 0ULL) << lane;
        }
        const record_marks marks = mark_records(white, newlines, c.carry_in);
        std::string found(64, '.');
        for (std::size_t lane = 0; lane < 64; ++lane) {
            const bool start = (marks.starts >> lane & 1U) != 0;
            const bool end = (marks.ends >> lane & 1U) != 0;
            found[lane] = start && end ? '!' : start ? 's' : end ? 'e' : '.';
        }
        EXPECT_EQ(found, c.marks) << c.name;
        EXPECT_EQ(marks.carry, c.carry_out) << c.name;
    }
}

}  // namespace
