// SPDX-License-Identifier: MIT
// OMP_NUM_THREADS read as libgomp 12.2 reads it: each value's first number
// (0 where libgomp warns "Invalid value" and runs the default team); the
// kernel's bound; the stack's end; a team refused for the stack.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "team.h"

namespace {

TEST(TeamList, ReadsAsLibgompDoes) {
    const std::pair<const char*, unsigned long> values[] = {
        {"", 0},
        {" ", 0},
        {"0", 0},
        {"1", 1},
        {"+1", 1},
        {"-1", 0},  // strtoul wraps it past LONG_MAX
        {"01", 1},
        {"0x10", 0},  // decimal only: the 0, then "x10"
        {"1e3", 0},
        {"4,2", 4},
        {"4,", 0},
        {",4", 0},
        {" 4 ", 4},
        {" 4 , 2 ", 4},
        {"4,0", 0},
        {"4abc", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483648},
        {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", 0},  // past LONG_MAX
        {"18446744073709551615", 0},
        {"18446744073709551616", 0},  // past ULONG_MAX
        {"-18446744069414584320", 4294967296},
        {"3,2147483648", 3},
    };
    for (const auto& [value, first] : values) {
        EXPECT_EQ(line_scanner::read_team_list(value), first) << "\"" << value << "\"";
    }
}

// The kernel's bound is the least number of its settings' files that can be
// read, each as the kernel writes it; with pid_max at 32768 and threads-max
// at 192689, a team between them would take every process id.
TEST(KernelBound, IsTheLeastSettingThatCanBeRead) {
    struct Case {
        const char* pid_max;  // null: no such file
        const char* threads_max;
        unsigned long bound;
    };
    const Case cases[] = {
        {"32768\n", "192689\n", 32768},
        {"4194304\n", "192689\n", 192689},
        {nullptr, "100\n", 100},
        {"", "100\n", 100},
        {"0\n", "5\n", 5},
        {"abc\n", "7", 7},
        {"-3\n", "9\n", 9},
        {nullptr, nullptr, INT_MAX},
        {"99999999999\n", nullptr, INT_MAX},
    };
    // A folder of the test's own: another user's files of the same names may lie in TempDir.
    std::string folder = testing::TempDir() + "kernel_bound_XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string files[] = {folder + "/pid_max", folder + "/threads-max"};
    for (const Case& c : cases) {
        for (const auto& [file, text] :
             {std::pair{files[0], c.pid_max}, {files[1], c.threads_max}}) {
            std::remove(file.c_str());
            if (text != nullptr) {
                ASSERT_TRUE(std::ofstream(file) << text) << file;
            }
        }
        const char* const paths[] = {files[0].c_str(), files[1].c_str()};
        EXPECT_EQ(line_scanner::least_setting(paths, 2), c.bound)
            << (c.pid_max != nullptr ? c.pid_max : "none") << " "
            << (c.threads_max != nullptr ? c.threads_max : "none");
    }
    for (const std::string& file : files) {
        std::remove(file.c_str());
    }
    rmdir(folder.c_str());
}

// The end of the mapping that the kernel names [stack]: the test runs again
// under the loader run as a command and with large environments (see
// CMakeLists.txt), where the strings at the stack's top lie otherwise.
TEST(StackEnd, IsTheEndOfTheStacksMapping) {
    std::ifstream maps("/proc/self/maps");
    std::uintptr_t end = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.size() > 7 && line.compare(line.size() - 7, 7, "[stack]") == 0) {
            end = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
        }
    }
    ASSERT_NE(end, 0U) << "no [stack] in /proc/self/maps";
    EXPECT_EQ(line_scanner::stack_end(), end);
}

// With less room below the caller than the runtime's frames need, the
// stack holds the table of the first thread alone: the message counts it
// as one. (A run cannot be started with so little room: the loader needs more.)
TEST(Refusal, AStackWithRoomForTheFirstThreadAloneSaysOneThread) {
    ASSERT_EQ(setenv("OMP_NUM_THREADS", "2", 1), 0);
    omp_set_num_threads(2);  // libgomp read the variable at its start
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    rlimit tight = saved;
    tight.rlim_cur = line_scanner::stack_end() - frame + 4096;
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &tight), 0);
    line_scanner::refusal_room room;
    const char* const message = line_scanner::refuse_team(room);
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &saved), 0);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message,
                 "line_scanner: cannot start a team of 2 threads: the stack holds the runtime's "
                 "table for 1 thread (raise ulimit -s or lower OMP_NUM_THREADS)\n");
}

}  // namespace
