// SPDX-License-Identifier: MIT
// The program's messages on standard error: "line_scanner: what: reason".
// Written without stdio, so that a refusal needs little stack, and with one
// writev a message, so that a message of any length comes out whole.
#pragma once

#include <cstddef>

namespace line_scanner {

// The most parts of one message: a message of more does not compile.
constexpr std::size_t most_parts = 16;

void write_message(const char* const* parts, std::size_t count);

// Writes the parts, one after another, as one message.
template <typename... Parts>
void tell(const Parts&... parts) {
    static_assert(sizeof...(Parts) <= most_parts, "a message of more parts than most_parts");
    const char* const list[] = {parts...};
    write_message(list, sizeof...(Parts));
}

// "line_scanner: WHAT OBJECT: the reason for `error`"; returns 1, the status.
int report(const char* what, const char* object, int error);

// `number` in decimal, in `room` (21 bytes hold any).
using decimal_room = char[21];
const char* decimal(unsigned long long number, decimal_room& room);

}  // namespace line_scanner
