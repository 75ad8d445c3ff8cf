// SPDX-License-Identifier: MIT
// The messages on standard error: whole at any length.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "messages.h"

namespace {

// What `write` sends to standard error.
template <typename Write>
std::string told(Write write) {
    std::FILE* file = std::tmpfile();
    // Holds the real standard error open under a spare descriptor, to be put back once `write`
    // returns.
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(file), STDERR_FILENO);
    write();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string bytes;
    // Descriptor 2 shared this file's offset, so the messages left it at their end.
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) {
        bytes += static_cast<char>(c);
    }
    std::fclose(file);
    return bytes;
}

TEST(Messages, ComeOutWholeAtAnyLength) {
    for (const std::size_t length : {1U, 1017U, 4095U, 70000U}) {
        // The slash counts in the length: 1 gives "/" alone, 1017 a slash and 1016 letters; 0
        // would wrap.
        const std::string path = "/" + std::string(length - 1, 'd');
        EXPECT_EQ(told([&] { line_scanner::report("cannot open", path.c_str(), ENOENT); }),
                  "line_scanner: cannot open " + path + ": No such file or directory\n")
            << length;
    }
}

}  // namespace
