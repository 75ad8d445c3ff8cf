// SPDX-License-Identifier: MIT
// line_scanner: prints "N: M" for every record of the wiki dump fixed at
// build time, where M is the record's largest character code.
#include <omp.h>

#include <dlfcn.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builds.h"
#include "dump_path.h"  // made by the build from WIKI_DUMP_PATH

using namespace line_scanner;

static int report(const char* what, const char* object, int error) {
    tell({"line_scanner: ", what, " ", object, ": ", std::strerror(error), "\n"});
    return 1;
}

// Where the system cannot create a thread of the team (ulimit -u, ulimit -v,
// too large an OMP_STACKSIZE), libgomp ends the run with a message of its
// own and LLVM's runtime aborts. Both create the team's threads through
// this, before any record: the run ends as for any team that cannot start.
// The C library's own is looked up before the team starts, since the lookup
// takes more stack than the team's start may leave.
using create_function = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
static create_function create_thread = nullptr;

static create_function thread_creator() {
    return reinterpret_cast<create_function>(dlsym(RTLD_NEXT, "pthread_create"));
}

// glibc's own names for the parameters are reserved ones.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
    if (create_thread == nullptr) {
        create_thread = thread_creator();
    }
    const int error = create_thread(thread, attributes, start, argument);
    if (error != 0) {
        refuse_team(starting_team, std::strerror(error));
        _exit(1);
    }
    return 0;
}

int main(int argc, char** /*argv*/) {
    if (argc > 1) {
        tell({"line_scanner: takes no arguments: it reads ", WIKI_DUMP_PATH,
              ", fixed when it was built\n"});
        return 2;
    }
    // The runtime counts a team in an int, no team passes the kernel's bound,
    // and libgomp crashes starting one that its table on the stack does not
    // fit: refuse each before any record.
    create_thread = thread_creator();
    const build& chosen = chosen_build();  // asked once, before the team
    settle_team_variable();
    const unsigned long long team_size = requested_team();
    if (team_size > INT_MAX) {
        refuse_team(team_size,
                    "the OpenMP runtime counts at most 2147483647 (lower OMP_NUM_THREADS)");
        return 1;
    }
    char room[21];
    const int system_room = system_threads();
    if (team_size > static_cast<unsigned long long>(system_room)) {
        refuse_team(team_size, "the system runs at most ", decimal(system_room, room),
                    " (lower OMP_NUM_THREADS)");
        return 1;
    }
    const int team_room = largest_team();
    if (team_size > static_cast<unsigned long long>(team_room)) {
        refuse_team(team_size, "the stack holds the runtime's table for ", decimal(team_room, room),
                    " (raise ulimit -s or lower OMP_NUM_THREADS)");
        return 1;
    }
    starting_team = team_size;

    // Never freed: it serves every record until the process exits.
    static char* const line_buffer = static_cast<char*>(std::malloc(line_buffer_size));
    if (line_buffer == nullptr) {
        return report("cannot allocate", "line buffer", ENOMEM);
    }
    std::FILE* input_stream = std::fopen(WIKI_DUMP_PATH, "r");
    if (input_stream == nullptr) {
        return report("cannot open", WIKI_DUMP_PATH, errno);
    }

    struct stat opened {};
    const off_t size_at_open =
        fstat(fileno(input_stream), &opened) == 0 && S_ISREG(opened.st_mode) ? opened.st_size : 0;

    // The streams skip their own locks: every use of them is under the step lock.
    static char input_buffer[input_buffer_size];
    std::setvbuf(input_stream, input_buffer, _IOFBF, sizeof input_buffer);
    __fsetlocking(input_stream, FSETLOCKING_BYCALLER);
    __fsetlocking(stdout, FSETLOCKING_BYCALLER);

    shared_state run{};
    run.input_stream = input_stream;
    run.line_buffer = line_buffer;
    run.size_at_open = size_at_open;
    run.line_number = {{'0'}, 1};
    run.lines_read = 0;
    run.line_length = 0;
    run.max_lines = line_limit;
    static char output[output_block_size];
    run.output = output;
    run.output_used = 0;
    run.output_limit = isatty(STDOUT_FILENO) != 0 ? 0 : output_block_size - longest_line;

#pragma omp parallel
    {
        spread();
        chosen.work(&run);
        finish(omp_get_num_threads());
    }

    std::fclose(input_stream);
    // The lines of every record read whole, before any message.
    if (run.write_error == 0 && run.output_used > 0) {
        write_output(&run);
    }
    if (run.write_error == 0) {
        // fclose reports only its own last flush, not a write that failed before.
        const bool failed_before = ferror_unlocked(stdout) != 0;
        errno = 0;
        if (std::fclose(stdout) != 0 || failed_before) {
            run.write_error = errno != 0 ? errno : EIO;
        }
    }
    if (run.write_error != 0) {
        return report("error writing", "standard output", run.write_error);
    }
    if (run.read_error != 0) {
        return report("error reading", WIKI_DUMP_PATH, run.read_error);
    }
    if (run.shrunk) {
        tell({"line_scanner: ", WIKI_DUMP_PATH, " shrank while it was read\n"});
        return 1;
    }
    return 0;
}
