// SPDX-License-Identifier: MIT
// The maximum in plain scalar code, a byte at a time: the reference that
// every implementation of the maximum and of the record read is held to.
#pragma once

// Largest of the first `count` bytes taken as signed 8-bit values, from a
// maximum that starts at 0; 0 when `count` is 0 or less.
inline int plain_max(const char* line, int count) {
    int maximum = 0;
    for (int at = 0; at < count; ++at) {
        const int code = static_cast<signed char>(line[at]);
        if (code > maximum) {
            maximum = code;
        }
    }
    return maximum;
}
