// SPDX-License-Identifier: MIT
// The records as the scan format "%2000[^\n]\n" cuts them: their width, the
// white space of its directive, and the most records that a run reads.
#pragma once

#include <cstddef>

namespace line_scanner {

constexpr int record_width = 2000;  // a longer line's rest is the next record
constexpr std::size_t line_buffer_size = record_width + 1;  // a record and its NUL
constexpr int record_limit = 1000000;                       // the most records that a run reads

// The white space of the scan format's directive: space, \t \n \v \f \r.
inline bool is_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace line_scanner
