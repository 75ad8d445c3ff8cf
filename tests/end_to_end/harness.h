// SPDX-License-Identifier: MIT
// What the end-to-end tests share: the real scanner, built to read FIXTURE,
// run on small dumps, each test in a folder of its own (FIXTURE lies under
// /proc/self/cwd); under SCANNER_EMULATOR, if set, as qemu runs it on
// another processor. The facts of this build (its paths, its runtime, the
// tools that work here) come from test_paths.h, which CMake writes.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "test_paths.h"

namespace end_to_end {

inline const std::string fixture = FIXTURE;

struct Outcome {
    int status;  // -1 where a signal ended it
    std::string out;
    std::string err;
};

// The scanner's path under test.
std::string scanner_path();

// The scanner at `path` as shell words, after the emulator that runs it, if
// any, and the `launcher` (the loader, say) that starts it.
std::string scanner(const std::string& launcher = "", const std::string& path = scanner_path());

std::string read_file(const std::string& path);

void write_fixture(const std::string& bytes);

// Runs the shell command `command`, its output to a file beside the fixture
// (or to a full disk) and its messages to another.
Outcome run_command(const std::string& command, bool to_full_disk = false);

// `prefix` goes before the command, to set its environment; `arguments` after
// it; `launcher` between the emulator, if any, and the scanner.
Outcome run_scanner(const std::string& prefix = "", bool to_full_disk = false,
                    const std::string& arguments = "", const std::string& launcher = "");

// Line i holds one byte 34 + i % 93 among lower ones, so its expected
// output line is known without scanning it; `expected`, if given, gets them.
std::string numbered_dump(int lines, std::string* expected = nullptr);

// strace makes the dump's reads fail with EIO from the `when`-th read of
// each thread on: an honest read error from the kernel, at a known place.
std::string failing_reads(const char* when);

// A table's case prints as its name, and names its test.
template <typename Case, typename = decltype(Case::name)>
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

struct by_name {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

}  // namespace end_to_end
