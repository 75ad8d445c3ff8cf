// SPDX-License-Identifier: MIT
#include "team.h"

#include <omp.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "messages.h"

namespace line_scanner {

unsigned long usable_processors() {
    cpu_set_t processors;
    CPU_ZERO(&processors);
    if (sched_getaffinity(0, sizeof processors, &processors) == 0) {
        return static_cast<unsigned long>(CPU_COUNT(&processors));
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned long>(online) : 1;
}

unsigned long read_team_list(const char* value) {
    unsigned long first = 0;
    for (;;) {
        while (std::isspace(static_cast<unsigned char>(*value)) != 0) {
            ++value;
        }
        char* end = nullptr;
        errno = 0;
        const unsigned long number = std::strtoul(value, &end, 10);
        if (errno != 0 || end == value || number == 0 || number > LONG_MAX) {
            return 0;
        }
        while (std::isspace(static_cast<unsigned char>(*end)) != 0) {
            ++end;
        }
        first = first == 0 ? number : first;
        if (*end == '\0') {
            return first;
        }
        if (*end != ',') {
            return 0;
        }
        value = end + 1;
    }
}

// The team that libgomp will start for the region, as it bounds it.
static unsigned long team_to_start() {
    if (omp_get_max_active_levels() < 1) {
        return 1;
    }
    long team = omp_get_max_threads();  // libgomp's reading of OMP_NUM_THREADS
    if (omp_get_dynamic() != 0) {
        team = std::min<long>(team, omp_get_num_procs());
    }
    team = std::min<long>(team, omp_get_thread_limit());
    return static_cast<unsigned long>(std::max(team, 1L));
}

unsigned long least_setting(const char* const* paths, std::size_t count) {
    unsigned long bound = INT_MAX;
    for (const char* const* path = paths; path < paths + count; ++path) {
        char text[24] = {};
        if (const int file = open(*path, O_RDONLY | O_CLOEXEC); file >= 0) {
            const ssize_t got = read(file, text, sizeof text - 1);
            close(file);
            if (const long each = got > 0 ? std::strtol(text, nullptr, 10) : 0; each > 0) {
                bound = std::min(bound, static_cast<unsigned long>(each));
            }
        }
    }
    return bound;
}

unsigned long kernel_bound() {
    // Every thread takes a process id.
    static const char* const paths[] = {"/proc/sys/kernel/pid_max", "/proc/sys/kernel/threads-max"};
    return least_setting(paths, 2);
}

std::uintptr_t stack_end() {
    // At the stack's top lie the arguments' strings, the environment's and
    // the path that the kernel ran (AT_EXECFN; under the loader run as a
    // command, the program's name among the arguments, below the loader's
    // path), then a null pointer: walk from the highest string known.
    // (pthread_getattr_np gives the page above __libc_stack_end, short of it.)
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

// The largest team whose table libgomp can build on the stack below the
// caller (128 bytes a thread but the first: it crashes where they do not
// fit). At least 1.
static unsigned long largest_team() {
    rlimit limit{};
    const std::uintptr_t top = stack_end();
    if (top == 0 || getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return INT_MAX;
    }
    // From the frame's address, not a local's, which a sanitizer may move.
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::uintptr_t used = top > frame ? top - frame : 0;
    // For the frames from here to the table: at the bound and one less, 96
    // runs over stack sizes from 20 KiB to 1 MiB did not crash.
    const std::uintptr_t reserve = 8192;
    if (limit.rlim_cur <= used + reserve) {
        return 1;
    }
    return std::min<std::uintptr_t>((limit.rlim_cur - used - reserve) / 128 + 1, INT_MAX);
}

const char* refuse_team(refusal_room& room) {
    const char* value = std::getenv("OMP_NUM_THREADS");
    const unsigned long asked = value != nullptr ? read_team_list(value) : 0;
    const unsigned long team = asked > INT_MAX ? asked : team_to_start();
    decimal_room team_text;
    decimal_room bound_text;
    std::strcpy(room, "line_scanner: cannot start a team of ");
    std::strcat(room, decimal(team, team_text));
    std::strcat(room, " threads: ");  // a team of one is never refused
    if (team > INT_MAX) {
        std::strcat(room, "the OpenMP runtime counts at most 2147483647 (lower OMP_NUM_THREADS)\n");
    } else if (const unsigned long bound = kernel_bound(); team > bound) {
        std::strcat(room, "the system runs at most ");
        std::strcat(room, decimal(bound, bound_text));
        std::strcat(room, " threads (lower OMP_NUM_THREADS)\n");
    } else if (const unsigned long most = largest_team(); team > most) {
        std::strcat(room, "the stack holds the runtime's table for ");
        std::strcat(room, decimal(most, bound_text));
        std::strcat(room, most == 1 ? " thread" : " threads");
        std::strcat(room, " (raise ulimit -s or lower OMP_NUM_THREADS)\n");
    } else {
        return nullptr;
    }
    return room;
}

}  // namespace line_scanner
