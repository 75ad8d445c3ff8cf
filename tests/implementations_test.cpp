// SPDX-License-Identifier: MIT
// The choice of implementation: the widest that the processor runs and the C
// library's settings allow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "implementations.h"

namespace {

using namespace line_scanner;

// The widest implementation that the processor runs and the C library uses is
// the one chosen: with EXPECTED_IMPLEMENTATION set (under qemu as a processor
// without AVX2, or with AVX2 turned off by GLIBC_TUNABLES), that one;
// otherwise the widest whose flag /proc/cpuinfo shows. The suite runs it both
// ways, so that a choice that always says one fails.
TEST(Choice, TheWidestImplementationThatTheProcessorAndTheCLibraryAllowIsChosen) {
    std::string expected = "baseline";
    if (const char* named = std::getenv("EXPECTED_IMPLEMENTATION"); named != nullptr) {
        expected = named;
    } else {
        std::ifstream cpuinfo("/proc/cpuinfo");
        for (std::string line; std::getline(cpuinfo, line);) {
            if (line.rfind("flags", 0) == 0 && (line + " ").find(" avx2 ") != std::string::npos) {
                expected = "avx2";
            }
        }
    }
    EXPECT_EQ(chosen_implementation().name, expected);
}

}  // namespace
