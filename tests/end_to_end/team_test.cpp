// SPDX-License-Identifier: MIT
// The team: its settings, their ends, the stack's bounds and the runtime's
// own lines.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>
#include "harness.h"

namespace {

using namespace end_to_end;  // NOLINT(google-build-using-namespace)

// The shell words that hold what follows them to a few thousand processes,
// so that a team that should have been refused fails at its first threads
// instead of taking the machine's process ids; and the scanner that they
// run. Another user goes no further than the hard limit that it inherited,
// which it cannot raise. Root, whom the limit does not bind, runs a copy in
// the test's folder as nobody, who may not reach the build's.
std::pair<std::string, std::string> few_processes() {
    if (geteuid() != 0) {
        const Outcome threads = run_command("ps -L -u \"$(id -u)\" --no-headers | wc -l");
        rlimit processes{};
        EXPECT_EQ(getrlimit(RLIMIT_NPROC, &processes), 0);
        const rlim_t bound = std::min<rlim_t>(std::stoul(threads.out) + 4000, processes.rlim_max);
        return {"prlimit --nproc=" + std::to_string(bound), scanner()};
    }
    EXPECT_EQ(chmod(".", 0755), 0);
    std::filesystem::copy_file(scanner_path(), "scanner");
    return {"prlimit --nproc=4000 setpriv --reuid=65534 --regid=65534 --clear-groups",
            scanner("", "./scanner")};
}

// The kernel's bound, the least of pid_max and threads-max.
unsigned long kernel_bound() {
    unsigned long least = INT_MAX;
    for (const char* path : {"/proc/sys/kernel/pid_max", "/proc/sys/kernel/threads-max"}) {
        unsigned long each = INT_MAX;
        std::ifstream(path) >> each;
        least = std::min(least, each);
    }
    return least;
}

// How a team's settings end the run: it runs (no reason), or is refused
// before any record, before any thread starts, with the reason.
struct TeamEnd {
    std::string environment;
    std::string size;  // of the team refused
    const char* reason;
};

const char* const past_int = "the OpenMP runtime counts at most 2147483647 (lower OMP_NUM_THREADS)";
const char* const system_bound = "the system runs at most ";
const char* const stack_bound = "the stack holds the runtime's table for ";

// A number past INT_MAX is refused, whatever else is set, and so is a team
// past the kernel's bound; the team judged is the one that libgomp will
// start (at most the processors where it is dynamic, one thread where no
// level of parallelism is active, at most the thread limit), and one whose
// table the stack cannot hold is refused.
std::vector<TeamEnd> team_ends() {
    const std::string past_the_kernel = std::to_string(kernel_bound() + 1);
    return {
        {"OMP_NUM_THREADS=2147483648", "2147483648", past_int},
        {"OMP_NUM_THREADS=4294967296", "4294967296", past_int},
        {"OMP_NUM_THREADS=' 99999999999,2'", "99999999999", past_int},
        {"OMP_THREAD_LIMIT=4 OMP_NUM_THREADS=4294967296", "4294967296", past_int},
        // Signs, as strtoul reads them; a minus wraps.
        {"OMP_NUM_THREADS=+4294967296", "4294967296", past_int},
        {"OMP_NUM_THREADS=' +8589934592'", "8589934592", past_int},
        {"OMP_NUM_THREADS=-18446744069414584320", "4294967296", past_int},
        {"OMP_NUM_THREADS=2147483647", "2147483647", system_bound},
        // Between pid_max and threads-max, where they differ.
        {"OMP_NUM_THREADS=" + past_the_kernel, past_the_kernel, system_bound},
        {"ulimit -s 1024; OMP_NUM_THREADS=20000", "20000", stack_bound},
        {"ulimit -s 128; OMP_NUM_THREADS=1000", "1000", stack_bound},
        {"OMP_DYNAMIC=true OMP_NUM_THREADS=300000", "", nullptr},
        {"OMP_DYNAMIC=' TRUE ' OMP_NUM_THREADS=100000000", "", nullptr},
        {"OMP_DYNAMIC=false OMP_NUM_THREADS=100000000", "100000000", system_bound},
        {"OMP_DYNAMIC=maybe OMP_NUM_THREADS=100000000", "100000000", system_bound},
        {"OMP_MAX_ACTIVE_LEVELS=0 OMP_NUM_THREADS=100000000", "", nullptr},
        {"OMP_MAX_ACTIVE_LEVELS=' 0 ' OMP_NUM_THREADS=300000", "", nullptr},
        {"OMP_MAX_ACTIVE_LEVELS=abc OMP_NUM_THREADS=100000000", "100000000", system_bound},
        {"OMP_THREAD_LIMIT=4 OMP_NUM_THREADS=300000", "", nullptr},
        {"OMP_THREAD_LIMIT=4 OMP_NUM_THREADS=1073741824", "", nullptr},
        {"OMP_THREAD_LIMIT=4 OMP_NUM_THREADS=2147483647", "", nullptr},
        {"OMP_THREAD_LIMIT=0 OMP_NUM_THREADS=100000000", "100000000", system_bound},
        // One number, not a list: there is no limit.
        {"OMP_THREAD_LIMIT=4,2 OMP_NUM_THREADS=100000000", "100000000", system_bound},
    };
}

TEST(Team, EndsAsItsSettingsSay) {
    write_fixture("abc\n");
    const auto [bound, bounded_scanner] = few_processes();
    for (const TeamEnd& end : team_ends()) {
        if (end.reason == nullptr && !ROOM_FOR_A_TEAM) {
            continue;  // the configure step names these cases, with the reason
        }
        // The shell's limits first, as nobody cannot raise them.
        const std::size_t limits = end.environment.rfind(';');
        const std::size_t rest = limits == std::string::npos ? 0 : limits + 1;
        std::string command = end.environment.substr(0, rest);
        command += " ";
        command += bound;
        command += " env ";
        command += end.environment.substr(rest);
        command += " ";
        command += bounded_scanner;
        const Outcome run = run_command(command);
        if (end.reason == nullptr) {
            EXPECT_EQ(run.status, 0) << end.environment << ": " << run.err;
            EXPECT_EQ(run.out, "0: 99\n") << end.environment;
            continue;
        }
        EXPECT_EQ(run.status, 1) << end.environment;
        EXPECT_EQ(run.out, "") << end.environment;
        // After libgomp's warnings of the settings that it passes over, if any.
        const std::size_t at = run.err.find("line_scanner: cannot start a team of " + end.size +
                                            " threads: " + end.reason);
        EXPECT_TRUE(at == 0 || (at != std::string::npos && run.err[at - 1] == '\n'))
            << end.environment << ": " << run.err;
    }
}

#if !ADDRESS_SANITIZER  // its shadow needs more address space than the limit
// A thread that the system refuses ends the run in the runtime's own words:
// here the address space (ulimit -v) cannot hold a thread's stack.
TEST(Team, AThreadThatTheSystemRefusesEndsInTheRuntimesWords) {
    write_fixture("abc\n");
    const Outcome run = run_scanner("ulimit -v 2000000; OMP_NUM_THREADS=4 OMP_STACKSIZE=4G");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "\nlibgomp: Thread creation failed: Resource temporarily unavailable\n");
}

// Values that libgomp cannot read get a warning and the default team; "+4"
// is read as 4, and so are the values around it that a CR LF environment
// file or a hand-made list gives.
TEST(Team, AnUnreadableTeamSizeRunsTheDefaultTeam) {
    write_fixture("abc\n");
    const std::pair<const char*, bool> values[] = {
        {"''", true},         {"abc", true},
        {"-1", true},         {"0", true},
        {"'3 2'", true},      {"8,abc", true},
        {"1e3", true},        {"4,", true},
        {"' 4 , 2 '", false}, {"18446744073709551615", true},
        {"+4", false},        {"3,2147483648", false},
        {"'4\n'", false},     {"'4\r'", false},
        {"'\v4'", false},     {"' +4 , 2'", false},
    };
    for (const auto& [value, warns] : values) {
        const Outcome run = run_scanner(std::string("OMP_NUM_THREADS=") + value);
        EXPECT_EQ(run.status, 0) << value << ": " << run.err;
        EXPECT_EQ(run.out, "0: 99\n") << value;
        EXPECT_EQ(run.err.find("nvalid value for environment variable OMP_NUM_THREADS") !=
                      std::string::npos,
                  warns)
            << value << ": " << run.err;
        if (!warns) {
            EXPECT_EQ(run.err, "") << value;
        }
    }
}
#endif

// The team waits asleep unless the user chose otherwise, and libgomp says so
// where asked, once, by a spin count of 0.
TEST(Team, TheTeamWaitsAsleepUnlessTheUserChoseOtherwise) {
    write_fixture("abc\n");
    const std::pair<const char*, const char*> cases[] = {
        {"", "GOMP_SPINCOUNT = '0'"},
        {"OMP_NUM_THREADS=4", "GOMP_SPINCOUNT = '0'"},
        {"OMP_WAIT_POLICY=active", "OMP_WAIT_POLICY = 'ACTIVE'"},
        {"GOMP_SPINCOUNT=1000", "GOMP_SPINCOUNT = '1000'"},
    };
    for (const auto& [environment, setting] : cases) {
        const Outcome run = run_scanner(std::string("OMP_DISPLAY_ENV=verbose ") + environment);
        EXPECT_EQ(run.status, 0) << environment;
        EXPECT_EQ(run.out, "0: 99\n") << environment;
        EXPECT_NE(run.err.find(setting), std::string::npos) << environment << ": " << run.err;
        const std::string begin = "DISPLAY ENVIRONMENT BEGIN";
        const std::size_t first = run.err.find(begin);
        EXPECT_TRUE(first != std::string::npos &&
                    run.err.find(begin, first + 1) == std::string::npos)
            << environment << ": " << run.err;
    }
}

// Under the loader run as a command, AT_EXECFN names the program among the
// arguments, below the environment: a large one is still counted, and a team
// that the stack cannot hold is refused, not crashed.
TEST(Team, UnderTheLoaderTheEnvironmentCounts) {
    write_fixture("abc\n");
    for (const char* team : {"7500", "7800", "8000"}) {
        const Outcome run =
            run_scanner(std::string("ulimit -s 1024; X=$(head -c 100000 /dev/zero | tr '\\0' x) "
                                    "OMP_NUM_THREADS=") +
                            team,
                        false, "", LOADER);
        EXPECT_EQ(run.status, 1) << team;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.find(std::string("line_scanner: cannot start a team of ") + team +
                               " threads: the stack holds the runtime's table for "),
                  0U)
            << run.err;
    }
}

#if REAL_TIME_ALLOWED  // else the configure step names it, with the reason
// On one processor under real-time scheduling a thread that spins while it
// waits holds up, for ever or for a time slice, the one it waits for, which
// never runs: every team ends, with the same output.
TEST(Team, EveryTeamEndsUnderRealTimeScheduling) {
    std::string expected;
    write_fixture(numbered_dump(2000, &expected));
    for (const char* policy : {"-f", "-r"}) {
        for (int team = 1; team <= 64; ++team) {
            const Outcome run =
                run_scanner("OMP_NUM_THREADS=" + std::to_string(team) +
                            " timeout -s KILL 60 chrt " + policy + " 1 taskset -c 0");
            EXPECT_EQ(run.status, 0) << "chrt " << policy << ", team of " << team;
            EXPECT_TRUE(run.out == expected) << "chrt " << policy << ", team of " << team;
        }
    }
}
#endif

// libgomp prints OMP_DISPLAY_AFFINITY's lines on standard error from the
// team's threads as they start: standard output holds the program's lines
// alone, each once, in order.
TEST(Team, LinesStayWholeWhileTheRuntimePrints) {
    std::string dump;
    std::string expected;
    for (int i = 0; i < 300000; ++i) {
        dump += "x\n";
        expected += std::to_string(i) + ": 120\n";
    }
    write_fixture(dump);
    const Outcome run = run_scanner("OMP_DISPLAY_AFFINITY=true OMP_NUM_THREADS=200");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == expected);
    EXPECT_NE(run.err.find(" affinity "), std::string::npos) << run.err.substr(0, 200);
}

// Where the stack leaves little room, a team runs or is refused with the
// message, and never ends by a signal; a team of one always runs. (At 18 KiB
// and below the dynamic loader itself crashes now and then, before the
// program starts, as it does for any program that uses libgomp.)
TEST(Team, ASmallStackNeverCrashes) {
    write_fixture("abc\n");
    const std::string out = fixture + ".out";
    const std::string err = fixture + ".err";
    const std::string command =
        "for round in 1 2 3; do for stack in 20 24 32 64; do "
        "for team in 1 2 3 4 8 16 24 32 48 64 100 128 200 500 1000 5000; do "
        "(ulimit -s $stack; OMP_NUM_THREADS=$team " +
        scanner() + " >'" + out + "' 2>'" + err + "'); echo \"$stack $team $? $(cat '" + out +
        "')$(head -c 36 '" + err +
        "')\"; "
        "done; done; done";
    std::FILE* runs = popen(command.c_str(), "r");
    ASSERT_NE(runs, nullptr);
    char line[256];
    int count = 0;
    while (std::fgets(line, sizeof line, runs) != nullptr) {
        ++count;
        int stack = 0;
        int team = 0;
        int status = 0;
        char said[64] = {};
        ASSERT_GE(std::sscanf(line, "%d %d %d %63[^\n]", &stack, &team, &status, said), 3) << line;
        const std::string what = said;
        EXPECT_TRUE((status == 0 && what == "0: 99") ||
                    (status == 1 && team > 1 && what == "line_scanner: cannot start a team of"))
            << line;
    }
    pclose(runs);
    EXPECT_EQ(count, 3 * 4 * 16);
}

}  // namespace
