// SPDX-License-Identifier: MIT
// A g++ build starts itself once more, at once, before anything else runs,
// with OMP_WAIT_POLICY=passive added to its environment: the threads of the
// team that wait for the critical section then sleep instead of spinning.
// libgomp reads its settings in its own constructor, before main, and this
// file's entry in .preinit_array runs before every constructor. Measured with
// libgomp 12.2 on 15 processors: the default team's empty region cost 78 ms
// of CPU (each thread spins up to GOMP_SPINCOUNT, 300000 pauses, at every
// wait), against 3 ms passive; the second start cost less than the spread of
// an empty run (farm-bench, an empty dump).
//
// It starts the path that the kernel was asked to run, with the same
// arguments, descriptors and standard input, so that the process keeps its
// name (comm, which the kernel takes from that path: /proc/self/exe would
// name it "exe"). The file at that path is checked to be the running one
// just before: one put there in between would run, as it would a moment
// later, and never with raised rights, where nothing starts again.
//
// Code here runs before the C library's constructors: it keeps to system
// calls and plain string functions, and its room is static.
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <iterator>

#include "omp_environment.h"

namespace {

char passive[] = "OMP_WAIT_POLICY=passive";
// The first start's environment and the policy.
char* second_environment[4096];

bool starts_with(const char* text, const char* start) {
    return std::strncmp(text, start, std::strlen(start)) == 0;
}

// The team is one thread where the first OMP_NUM_THREADS (the one that getenv
// gives) reads as 1, or, where it gives no number, the program may use one
// processor: nothing is left to spin.
bool one_thread(const char* team) {
    if (const unsigned long first =
            team != nullptr ? line_scanner::read_team_list(team, nullptr) : 0;
        first != 0) {
        return first == 1;
    }
    return line_scanner::usable_processors() == 1;
}

// Whether `path` is the running file: not so under an emulator or a loader
// run as a command, which the kernel ran instead, nor where the file was
// replaced or deleted since.
bool is_the_running_file(const char* path) {
    struct stat running {};
    struct stat named {};
    return path != nullptr && stat("/proc/self/exe", &running) == 0 && stat(path, &named) == 0 &&
           running.st_dev == named.st_dev && running.st_ino == named.st_ino;
}

// Returns where it does not start the program again, or cannot; each
// condition in the words of the README and the manual page.
void start_again_with_passive_waiting(int argc, char** argv, char** environment) {
    if (line_scanner::llvm_runtime()) {
        return;  // a clang build: LLVM's runtime reads its settings later, told by main
    }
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
    // At 18 KiB of stack and below, the dynamic loader itself crashes now and
    // then, mapping the libraries of any program that uses libgomp (7 starts
    // in 300 at 18 KiB, none at 20): a second start would be a second chance.
    rlimit stack{};
    if (getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur < rlim_t{32} * 1024) {
        return;  // the stack's limit is below 32 KiB
    }
    // getauxval gives every entry as a number, this one an address.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const auto* path = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (!is_the_running_file(path)) {
        return;  // the file that the kernel was asked to run is not the program's own
    }
    second_environment[count] = passive;
    second_environment[count + 1] = nullptr;
    execve(path, argv, second_environment);  // returns only where the second start fails
}

using start_function = void (*)(int, char**, char**);
[[gnu::section(".preinit_array"), gnu::used]] const start_function before_the_runtime =
    start_again_with_passive_waiting;

}  // namespace
