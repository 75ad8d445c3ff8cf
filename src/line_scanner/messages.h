// SPDX-License-Identifier: MIT
// The program's messages on standard error: "line_scanner: what: reason".
// Written without stdio, so that a refusal needs little stack, and with one
// writev a message, so that a message of any length comes out whole.
#pragma once

#include <initializer_list>

namespace line_scanner {

// Writes the parts, one after another, as one message.
void tell(std::initializer_list<const char*> parts);

// "line_scanner: WHAT OBJECT: the reason for `error`"; returns 1, the status.
int report(const char* what, const char* object, int error);

// `number` in decimal, in `room` (21 bytes hold any).
using decimal_room = char[21];
const char* decimal(unsigned long long number, decimal_room& room);

}  // namespace line_scanner
