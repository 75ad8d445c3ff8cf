// SPDX-License-Identifier: MIT
// A g++ build's second start: where it happens, and that the process stays
// the one that was started.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include "harness.h"

namespace {

using namespace end_to_end;  // NOLINT(google-build-using-namespace)
// gtest finds it by argument-dependent lookup, to print a case by its name.
using end_to_end::operator<<;  // NOLINT(misc-unused-using-decls)

#if STRACE_INJECTS  // else the configure step names it, with the reason
// Where the program cannot start itself again, the run goes on as it began.
TEST(StartingAgain, TheRunGoesOnWhereItCannotStartItselfAgain) {
    write_fixture("abc\n");
    const Outcome run = run_scanner("OMP_DISPLAY_ENV=verbose ASAN_OPTIONS=detect_leaks=0 '" STRACE
                                    "' -f -qq -o /dev/null -e trace=execve "
                                    "-e inject=execve:error=EACCES:when=1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "0: 99\n");
    EXPECT_NE(run.err.find("GOMP_SPINCOUNT = '300000'"), std::string::npos) << run.err;
}
#endif

// Whether the run started itself again, as libgomp's display of its settings
// tells: a spin count of 0 is the passive waiting that only the second start
// adds where the user chose no policy.
bool started_again(const Outcome& run) {
    return run.err.find("GOMP_SPINCOUNT = '0'") != std::string::npos;
}

struct SecondStartCase {
    const char* name;
    std::string prefix;    // the environment and the limits; LAUNCHER is the tests' launcher
    std::string launcher;  // between the emulator, if any, and the scanner
    std::string arguments;
    bool starts_again;
    int status;
};

class SecondStart : public testing::TestWithParam<SecondStartCase> {};

// The second start happens where it helps and may, and nowhere else; either
// way the run is the same, its settings are shown once, and a message too.
TEST_P(SecondStart, HappensOnlyWhereItHelps) {
    const SecondStartCase& c = GetParam();
    write_fixture("abc\n");
    std::string prefix = c.prefix;
    if (const std::size_t at = prefix.find("LAUNCHER"); at != std::string::npos) {
        prefix.replace(at, 8, "'" LAUNCHER "'");
    }
    const Outcome run =
        run_scanner("export OMP_DISPLAY_ENV=verbose; " + prefix, false, c.arguments, c.launcher);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.status == 0 ? "0: 99\n" : "");
    EXPECT_EQ(started_again(run), c.starts_again) << run.err;
    const auto count = [&run](const std::string& text) {
        std::size_t times = 0;
        for (std::size_t at = 0; (at = run.err.find(text, at)) != std::string::npos; ++at) {
            ++times;
        }
        return times;
    };
    EXPECT_EQ(count("DISPLAY ENVIRONMENT BEGIN"), 1U) << run.err;
    EXPECT_EQ(count("line_scanner: "), c.status == 2 ? 1U : 0U) << run.err;
}

const SecondStartCase second_start_cases[] = {
    {"TheDefaultTeam", "env -u OMP_NUM_THREADS", "", "", true, 0},
    {"ATeamOfFour", "OMP_NUM_THREADS=4", "", "", true, 0},
    {"AnUnreadableTeamSizeRunsTheDefaultTeam", "OMP_NUM_THREADS=abc", "", "", true, 0},
    {"ATeamOfOne", "OMP_NUM_THREADS=1", "", "", false, 0},
    {"ATeamOfOneWithALeadingZero", "OMP_NUM_THREADS=01", "", "", false, 0},
    {"ATeamOfOneAfterASpace", "OMP_NUM_THREADS=' 1'", "", "", false, 0},
    {"ATeamOfOneWithNestedLevels", "OMP_NUM_THREADS=1,4", "", "", false, 0},
    // libgomp takes the first of two entries, as getenv does.
    {"FourThenOne", "OMP_NUM_THREADS=4 LAUNCHER --append OMP_NUM_THREADS=1", "", "", true, 0},
    {"OneThenFour", "OMP_NUM_THREADS=1 LAUNCHER --append OMP_NUM_THREADS=4", "", "", false, 0},
    {"TheDefaultTeamOnOneProcessor", "env -u OMP_NUM_THREADS taskset -c 0", "", "", false, 0},
    {"ATeamOfFourOnOneProcessor", "OMP_NUM_THREADS=4 taskset -c 0", "", "", true, 0},
    {"AnArgument", "env -u OMP_NUM_THREADS", "", "x", false, 2},
    {"AnEnvironmentWithinItsRoom", "env $(seq -f 'V%g=' 3900)", "", "", true, 0},
    {"AnEnvironmentPastItsRoom", "env $(seq -f 'V%g=' 5000)", "", "", false, 0},
    {"AStackBelow32KiB", "ulimit -s 24;", "", "", false, 0},
    {"UnderTheLoader", "", LOADER, "", false, 0},
#if QEMU_RUNS
    {"UnderAnEmulator", "", QEMU " -cpu Nehalem", "", false, 0},
#endif
    // The kernel would name a second start after the descriptor's number.
    {"FromADescriptor", "LAUNCHER --from-descriptor", "", "", false, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, SecondStart, testing::ValuesIn(second_start_cases), by_name());

// Started again, the process is the one that was started: its name (the
// kernel's comm, what ps, pgrep and top show), its file and its command line.
// Read while it waits for a writer of its dump, a FIFO.
TEST(StartingAgain, StartedAgainItKeepsItsName) {
    const std::string link = "scanner link";
    ASSERT_EQ(symlink(scanner_path().c_str(), link.c_str()), 0);
    std::remove(fixture.c_str());
    ASSERT_EQ(mkfifo(fixture.c_str(), 0600), 0);
    const std::string name = std::filesystem::path(scanner_path()).filename().string();
    const std::pair<std::string, std::string> starts[] = {{scanner_path(), name},
                                                          {"./" + link, link}};
    for (const auto& [path, comm] : starts) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::freopen((fixture + ".out").c_str(), "w", stdout);
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string proc = "/proc/" + std::to_string(child);
        // Once it runs the scanner, and past the second start, where there is
        // one: once the environment holds the policy that it adds.
        for (int wait = 0; wait < 2000; ++wait) {
            std::error_code error;
            if (std::filesystem::read_symlink(proc + "/exe", error) == scanner_path() &&
                read_file(proc + "/environ").find("OMP_WAIT_POLICY=passive") != std::string::npos) {
                break;
            }
            usleep(5000);
        }
        EXPECT_EQ(read_file(proc + "/comm"), comm.substr(0, 15) + "\n") << path;
        EXPECT_EQ(std::filesystem::read_symlink(proc + "/exe"), scanner_path()) << path;
        EXPECT_EQ(read_file(proc + "/cmdline"), path + std::string(1, '\0')) << path;
        std::ofstream(fixture) << "abc\n";
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path;
        EXPECT_EQ(read_file(fixture + ".out"), "0: 99\n") << path;
    }
    std::remove(fixture.c_str());
}

#if SET_USER_ID_HONOURED && !ADDRESS_SANITIZER  // else the configure step says why
// Run with raised rights (here a copy of the scanner that is set-user-ID to
// nobody, run by root), the program does not start itself again: the
// kernel's secure mode is the place to stop.
TEST(StartingAgain, RaisedRightsStartOnce) {
    const auto set_user_id = [](const std::string& from, const std::string& to) {
        std::filesystem::copy_file(from, to);
        return chown(to.c_str(), 65534, 65534) == 0 && chmod(to.c_str(), 04755) == 0;
    };
    ASSERT_TRUE(set_user_id(scanner_path(), "raised"));
    ASSERT_EQ(chmod(".", 0755), 0);  // for nobody to read the dump
    write_fixture("abc\n");
    const Outcome run =
        run_command("env -u OMP_NUM_THREADS OMP_DISPLAY_ENV=verbose " + scanner("", "./raised"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "0: 99\n");
    EXPECT_FALSE(started_again(run)) << run.err;
}
#endif

// Under a sandbox that kills a process at execve, OMP_WAIT_POLICY runs the
// program without the second start, as the README says.
TEST(StartingAgain, ASandboxThatForbidsExecveRunsWithAWaitPolicy) {
    write_fixture("abc\n");
    const std::string sandbox = "'" LAUNCHER "' --forbid-execve";
    const int shell =
        std::system((sandbox + " /bin/sh -c '/bin/true; exit $?' 2>/dev/null").c_str());
    if (WIFEXITED(shell) && WEXITSTATUS(shell) == 77) {
        GTEST_SKIP() << "no seccomp filter can be set here";
    }
    ASSERT_TRUE(WIFEXITED(shell) && WEXITSTATUS(shell) == 128 + SIGSYS)
        << "the filter let an execve through";
    for (const char* policy : {"passive", "active"}) {
        const Outcome run = run_scanner(std::string("OMP_WAIT_POLICY=") + policy + " " + sandbox);
        EXPECT_EQ(run.status, 0) << policy << ": " << run.err;
        EXPECT_EQ(run.out, "0: 99\n") << policy;
    }
}

}  // namespace
