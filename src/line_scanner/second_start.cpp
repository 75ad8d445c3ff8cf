// SPDX-License-Identifier: MIT
// The program starts itself once more, before anything else runs, with
// OMP_WAIT_POLICY=passive added: the team's threads that wait for the
// critical section then sleep instead of spinning. libgomp reads its settings
// in its constructor, and .preinit_array runs before every constructor. With
// libgomp 12.2 on 15 processors the default team's empty region cost 78 ms
// of CPU (GOMP_SPINCOUNT, 300000 pauses at every wait), against 3 ms passive.
//
// It runs the path that the kernel ran, with the same arguments and
// descriptors, so that the process keeps its name (comm, which the kernel
// takes from that path), once that path is checked to be the running file.
// Code here runs before the C library's constructors: system calls, plain
// string functions and static room.
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <iterator>

#include "team.h"

namespace {

char passive[] = "OMP_WAIT_POLICY=passive";
char* second_environment[4096];  // the first start's, and the policy

bool starts_with(const char* text, const char* start) {
    return std::strncmp(text, start, std::strlen(start)) == 0;
}

// The first OMP_NUM_THREADS (as getenv gives it) reads as 1, or, where it
// gives no number, the program may use one processor.
bool one_thread(const char* team) {
    if (const unsigned long first = team != nullptr ? line_scanner::read_team_list(team) : 0;
        first != 0) {
        return first == 1;
    }
    return line_scanner::usable_processors() == 1;
}

// As fexecve and execveat name it: the kernel would name a second start
// after the descriptor's number.
bool names_a_descriptor(const char* path) {
    return starts_with(path, "/dev/fd/") ||
           (starts_with(path, "/proc/") && std::strstr(path, "/fd/") != nullptr);
}

// Not so under an emulator or a loader run as a command, which the kernel
// ran instead, nor where the file was replaced or deleted since.
bool is_the_running_file(const char* path) {
    struct stat running {};
    struct stat named {};
    return stat("/proc/self/exe", &running) == 0 && stat(path, &named) == 0 &&
           running.st_dev == named.st_dev && running.st_ino == named.st_ino;
}

// Returns where it does not start again, or cannot (in the manual's words).
void start_again_with_passive_waiting(int argc, char** argv, char** environment) {
    if (argc != 1) {
        return;  // an argument is given
    }
    if (getauxval(AT_SECURE) != 0) {
        return;  // it runs with raised rights
    }
    const char* team = nullptr;
    std::size_t count = 0;
    for (; environment[count] != nullptr; ++count) {
        const char* entry = environment[count];
        if (starts_with(entry, "OMP_WAIT_POLICY=") || starts_with(entry, "GOMP_SPINCOUNT=")) {
            return;  // OMP_WAIT_POLICY or GOMP_SPINCOUNT is set
        }
        if (count + 2 >= std::size(second_environment)) {
            return;  // the environment holds more than 4094 entries
        }
        if (team == nullptr && starts_with(entry, "OMP_NUM_THREADS=")) {
            team = entry + std::strlen("OMP_NUM_THREADS=");
        }
        second_environment[count] = environment[count];
    }
    if (one_thread(team)) {
        return;  // the team is one thread
    }
    // At 18 KiB the loader itself crashes now and then mapping libgomp (7
    // starts in 300, none at 20 KiB): a second start would be a second chance.
    rlimit stack{};
    if (getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur < rlim_t{32} * 1024) {
        return;  // the stack's limit is below 32 KiB
    }
    // NOLINTNEXTLINE(performance-no-int-to-ptr): getauxval gives an address
    const auto* path = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (path == nullptr || !is_the_running_file(path)) {
        return;  // the file that the kernel was asked to run is not the program's own
    }
    if (names_a_descriptor(path)) {
        return;  // it was started from a descriptor (fexecve, execveat)
    }
    second_environment[count] = passive;
    second_environment[count + 1] = nullptr;
    execve(path, argv, second_environment);  // returns only where the second start fails
}

using start_function = void (*)(int, char**, char**);
[[gnu::section(".preinit_array"), gnu::used]] const start_function before_the_runtime =
    start_again_with_passive_waiting;

}  // namespace
