// SPDX-License-Identifier: MIT
#include "messages.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace line_scanner {

namespace {

// The pieces point into the caller's strings, which must outlive the write; writing uses up the
// count, so a message goes out once.
struct message {
    iovec pieces[most_parts];
    int count = 0;

    // Callers keep to most_parts, as tell checks at compile time; an empty part takes no slot.
    void add(const char* part) {
        if (*part != '\0') {
            pieces[count++] = {const_cast<char*>(part), std::strlen(part)};
        }
    }

    // A short write leaves the rest for the next one, from where it stopped.
    void write() {
        for (iovec* next = pieces; count > 0;) {
            const ssize_t written = writev(STDERR_FILENO, next, count);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            // Any other error drops the rest silently, and a write of 0 bytes ends the loop, which
            // could otherwise spin.
            if (written <= 0) {
                return;
            }
            auto left = static_cast<std::size_t>(written);
            // With pieces of 5 and 3 bytes and 6 written, the first is passed and the second
            // resumes 1 byte in, with 2 left.
            while (count > 0 && left >= next->iov_len) {
                left -= next->iov_len;
                ++next;
                --count;
            }
            if (count > 0) {
                next->iov_base = static_cast<char*>(next->iov_base) + left;
                next->iov_len -= left;
            }
        }
    }
};

}  // namespace

void write_message(const char* const* parts, std::size_t count) {
    message out;
    for (std::size_t at = 0; at < count; ++at) {
        out.add(parts[at]);
    }
    out.write();
}

int report(const char* what, const char* object, int error) {
    tell("line_scanner: ", what, " ", object, ": ", std::strerror(error), "\n");
    return 1;
}

// Digits fill `room` from its end, so the result points inside it and lasts only as long.
const char* decimal(unsigned long long number, decimal_room& room) {
    char* at = room + sizeof room - 1;
    *at = '\0';
    // Tested after the digit, so that 0 gives "0".
    do {
        *--at = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    return at;
}

}  // namespace line_scanner
