// SPDX-License-Identifier: MIT
#include "omp_environment.h"

#include <omp.h>

#include <fcntl.h>
#include <sched.h>
#include <strings.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "messages.h"

// Defined by LLVM's runtime alone (its entry for every parallel region); a
// weak reference tells, without a lookup, even before the C library is up.
extern "C" void __kmpc_fork_call() __attribute__((weak));  // NOLINT(bugprone-reserved-identifier)

namespace line_scanner {

bool llvm_runtime() { return __kmpc_fork_call != nullptr; }

namespace {

// One number of a list as libgomp 12.2 reads each: white space, a number as
// strtoul reads it, from 1 (0 too where `zero_allowed`) to LONG_MAX, and
// white space; `at` moves past them. False where libgomp warns.
bool read_one_number(const char** at, bool zero_allowed, unsigned long* number) {
    const char* value = *at;
    while (std::isspace(static_cast<unsigned char>(*value)) != 0) {
        ++value;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long read = std::strtoul(value, &end, 10);
    if (errno != 0 || end == value || (read == 0 && !zero_allowed) || read > LONG_MAX) {
        return false;
    }
    while (std::isspace(static_cast<unsigned char>(*end)) != 0) {
        ++end;
    }
    *number = read;
    *at = end;
    return true;
}

}  // namespace

unsigned long read_team_list(const char* value, char* plain) {
    unsigned long first = 0;
    if (plain != nullptr) {
        *plain = '\0';
    }
    for (;;) {
        unsigned long number = 0;
        if (!read_one_number(&value, false, &number)) {
            return 0;
        }
        if (plain != nullptr) {
            // No longer than its text: a number past INT_MAX takes 10 digits
            // or more, and a minus that wraps to LONG_MAX or less 19 or more.
            decimal_room room;
            plain = std::strchr(plain, '\0');
            if (first != 0) {
                *plain++ = ',';
            }
            // LLVM 14 warns of a later number past INT_MAX, where libgomp does not.
            std::strcpy(
                plain,
                decimal(first == 0 ? number : std::min<unsigned long>(number, INT_MAX), room));
        }
        first = first == 0 ? number : first;
        if (*value == '\0') {
            return first;
        }
        if (*value != ',') {
            return 0;
        }
        ++value;
    }
}

unsigned long asked_team() {
    const char* value = std::getenv("OMP_NUM_THREADS");
    return value != nullptr ? read_team_list(value, nullptr) : 0;
}

namespace {

// Whether LLVM's runtime bounds the team by a variable that it cannot be
// asked about.
bool bounds_itself() {
    return llvm_runtime() && (std::getenv("KMP_DEVICE_THREAD_LIMIT") != nullptr ||
                              std::getenv("KMP_ALL_THREADS") != nullptr);
}

}  // namespace

void settle_llvm_environment() {
    if (!llvm_runtime()) {
        return;
    }
    if (const char* value = std::getenv("OMP_NUM_THREADS"); value != nullptr) {
        char* const plain = static_cast<char*>(std::malloc(std::strlen(value) + 1));
        if (plain != nullptr && read_team_list(value, plain) == 0) {
            tell(
                {"line_scanner: invalid value for environment variable OMP_NUM_THREADS: the "
                 "default team runs\n"});
            unsetenv("OMP_NUM_THREADS");
        } else if (plain != nullptr) {
            setenv("OMP_NUM_THREADS", plain, 1);
        }
        std::free(plain);
    }
    // LLVM 14's default waiting stays awake 200 ms at each wait, and its
    // default lock spins, yielding, for as long as it waits: with passive
    // waiting alone the default team cost 15 to 17 times one worker's CPU,
    // with the futex lock as well 1.0 to 1.3 times.
    if (std::getenv("OMP_WAIT_POLICY") == nullptr && std::getenv("KMP_BLOCKTIME") == nullptr &&
        std::getenv("KMP_LIBRARY") == nullptr) {
        setenv("OMP_WAIT_POLICY", "passive", 1);
    }
    if (std::getenv("KMP_LOCK_KIND") == nullptr) {
        setenv("KMP_LOCK_KIND", "futex", 1);  // sleeps in the kernel while it waits
    }
    // LLVM 14 registers itself at its first use in a file named for the
    // process id and the user, /dev/shm/__KMP_REGISTERED_LIB_PID_UID, which
    // any local user can make, and which a runtime that dies registering
    // leaves behind. A file that holds anything but a live runtime's address
    // stops the run ("OMP: Error #15", an abort) unless KMP_DUPLICATE_LIB_OK
    // is set; an empty one kills it (SIGBUS) even then. No runtime of this
    // process has registered yet, and no live one holds an empty file, so an
    // empty file of the user's own is a leftover, which goes.
    if (std::getenv("KMP_DUPLICATE_LIB_OK") == nullptr) {
        setenv("KMP_DUPLICATE_LIB_OK", "TRUE", 1);
    }
    decimal_room process;
    decimal_room user;
    char name[80] = "/dev/shm/__KMP_REGISTERED_LIB_";
    std::strcat(name, decimal(static_cast<unsigned long long>(getpid()), process));
    std::strcat(name, "_");
    std::strcat(name, decimal(getuid(), user));
    struct stat left {};
    if (lstat(name, &left) == 0 && S_ISREG(left.st_mode) && left.st_size == 0 &&
        left.st_uid == getuid()) {
        unlink(name);
    }
}

bool read_number(const char* value, bool zero_allowed, unsigned long* number) {
    unsigned long read = 0;
    if (!read_one_number(&value, zero_allowed, &read) || *value != '\0') {
        return false;
    }
    *number = read;
    return true;
}

int read_truth(const char* value) {
    while (std::isspace(static_cast<unsigned char>(*value)) != 0) {
        ++value;
    }
    if (strncasecmp(value, "true", 4) == 0) {
        return 1;
    }
    return strncasecmp(value, "false", 5) == 0 ? 0 : -1;
}

unsigned long usable_processors() {
    cpu_set_t processors;
    CPU_ZERO(&processors);
    if (sched_getaffinity(0, sizeof processors, &processors) == 0) {
        return static_cast<unsigned long>(CPU_COUNT(&processors));
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned long>(online) : 1;
}

namespace {

// The team that libgomp would start, told from the environment alone: LLVM
// 14 aborts at its first use where OMP_NUM_THREADS is far past what it can
// hold ("Out of heap memory" from 10^8 here, an assertion from 2^30, even
// where OMP_THREAD_LIMIT is 4), so it is asked nothing before it is handed
// the team judged.
unsigned long team_as_libgomp_starts_it(unsigned long asked) {
    unsigned long levels = 1;
    if (const char* value = std::getenv("OMP_MAX_ACTIVE_LEVELS");
        value != nullptr && read_number(value, true, &levels) && levels == 0) {
        return 1;
    }
    const unsigned long processors = usable_processors();
    unsigned long team = asked != 0 ? asked : processors;
    if (const char* value = std::getenv("OMP_DYNAMIC");
        value != nullptr && read_truth(value) == 1) {
        team = std::min(team, processors);
    }
    unsigned long limit = 0;
    if (const char* value = std::getenv("OMP_THREAD_LIMIT");
        value != nullptr && read_number(value, false, &limit) && limit <= INT_MAX) {
        team = std::min(team, limit);
    }
    return std::max(team, 1UL);
}

}  // namespace

unsigned long team_to_start(unsigned long asked) {
    if (llvm_runtime()) {
        const unsigned long team = team_as_libgomp_starts_it(asked);
        if (!bounds_itself()) {
            return team;
        }
        // Its own bound, which libgomp does not know, it answers for, once it
        // holds no more than the kernel runs.
        hand_llvm_the_team(std::min(team, system_threads()));
        return std::min(team, static_cast<unsigned long>(std::max(omp_get_max_threads(), 1)));
    }
    const bool shrinks = std::getenv("OMP_DYNAMIC") != nullptr ||
                         std::getenv("OMP_MAX_ACTIVE_LEVELS") != nullptr ||
                         std::getenv("OMP_THREAD_LIMIT") != nullptr;
    if (asked != 0 && !shrinks) {
        return asked;
    }
    if (omp_get_max_active_levels() < 1) {
        return 1;
    }
    long team = asked != 0 ? static_cast<long>(asked) : omp_get_max_threads();
    if (omp_get_dynamic() != 0) {
        team = std::min<long>(team, omp_get_num_procs());
    }
    team = std::min<long>(team, omp_get_thread_limit());
    return static_cast<unsigned long>(std::max(team, 1L));
}

void hand_llvm_the_team(unsigned long team) {
    if (!llvm_runtime()) {
        return;
    }
    // The nested levels' numbers stay, as settle_llvm_environment left them.
    const char* list = std::getenv("OMP_NUM_THREADS");
    const char* rest = list != nullptr ? std::strchr(list, ',') : nullptr;
    decimal_room room;
    const char* first = decimal(team, room);
    char* const value = static_cast<char*>(
        std::malloc(std::strlen(first) + (rest != nullptr ? std::strlen(rest) : 0) + 1));
    if (value == nullptr) {
        return;
    }
    std::strcpy(value, first);
    if (rest != nullptr) {
        std::strcat(value, rest);
    }
    setenv("OMP_NUM_THREADS", value, 1);
    std::free(value);
}

unsigned long system_threads() {
    const int file = open("/proc/sys/kernel/threads-max", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return INT_MAX;
    }
    char text[24] = {};
    const ssize_t got = read(file, text, sizeof text - 1);
    close(file);
    const long most = got > 0 ? std::strtol(text, nullptr, 10) : 0;
    return most > 0 && most < INT_MAX ? static_cast<unsigned long>(most) : INT_MAX;
}

std::uintptr_t stack_end() {
    // The kernel puts at the stack's top the arguments' strings, the
    // environment's, and the path that it was asked to run, one after
    // another, and then a null pointer's 8 bytes, up to the end.
    // AT_EXECFN points at that path; under the loader run as a command, at
    // the program's name among the arguments, below the environment's strings
    // and the loader's own path. So the walk starts after the highest string
    // known and skips any above it. Measured against /proc/self/maps, run
    // directly and under the loader, with 0 to 5000 variables and 100 KB of
    // environment: the very end, each time.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    auto highest = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (highest == nullptr ||
            reinterpret_cast<std::uintptr_t>(*entry) > reinterpret_cast<std::uintptr_t>(highest)) {
            highest = *entry;
        }
    }
    if (highest == nullptr) {
        return 0;
    }
    const char* at = highest + std::strlen(highest) + 1;
    while (*at != '\0') {
        at += std::strlen(at) + 1;
    }
    return reinterpret_cast<std::uintptr_t>(at) + sizeof(void*);
}

unsigned long largest_team() {
    rlimit limit{};
    if (llvm_runtime() || getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return INT_MAX;
    }
    const std::uintptr_t top = stack_end();
    if (top == 0) {
        return INT_MAX;
    }
    // The stack's limit counts from its end; the frame's own address, not a
    // local's, which a sanitizer may keep elsewhere.
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::uintptr_t used = top > frame ? top - frame : 0;
    // What the frames from here to the table take, libgomp's and the C
    // library's; measured below.
    const std::uintptr_t reserve = 8192;
    const std::uintptr_t entry = 128;
    if (limit.rlim_cur <= used + reserve) {
        return 1;
    }
    const std::uintptr_t room = limit.rlim_cur - used - reserve;
    return std::min<std::uintptr_t>(room / entry + 1, INT_MAX);
}

}  // namespace line_scanner
