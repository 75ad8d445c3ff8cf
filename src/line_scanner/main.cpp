// line_scanner: prints "N: M" for every record of the wiki dump fixed at
// build time, where M is the record's largest character code.
#include <omp.h>

#include <stdio_ext.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "line_scanner.h"

#ifndef WIKI_DUMP_PATH
#define WIKI_DUMP_PATH "/homes/orv/907/wiki_dump.txt"
#endif

static int report(const char* what, const char* object, int error) {
    std::fprintf(stderr, "line_scanner: %s %s: %s\n", what, object, std::strerror(error));
    return 1;
}

// The whole step runs under one lock, so the team is serial by design. A
// waiter polls with omp_test_lock and naps between polls, longer each time,
// instead of blocking: the lock is then never marked contended, so the worker
// holding it releases and retakes it with no system call and keeps the stream
// and the buffer in its own cache, while the waiters cost next to nothing.
// Whoever ends the run wakes the nappers, so that the team finishes at once
// instead of spinning at the closing barrier for the slowest napper.
static const std::chrono::milliseconds longest_nap(100);
static std::mutex nap_mutex;
static std::condition_variable nap;
static bool run_over = false;  // guarded by nap_mutex

static void take(omp_lock_t* lock) {
    std::chrono::microseconds pause(1);
    while (omp_test_lock(lock) == 0) {
        std::unique_lock<std::mutex> guard(nap_mutex);
        nap.wait_for(guard, pause, [] { return run_over; });
        pause = std::min(pause * 2, std::chrono::microseconds(longest_nap));
    }
}

static void end_run() {
    {
        const std::lock_guard<std::mutex> guard(nap_mutex);
        run_over = true;
    }
    nap.notify_all();
}

int main() {
    int line_number = 0;
    const int max_lines = 1000000;
    int lines_read = 0;
    int line_length = 0;

    // Never freed: it serves every record until the process exits.
    static char* const line_buffer = static_cast<char*>(std::malloc(2001));
    if (line_buffer == nullptr) {
        return report("cannot allocate", "line buffer", ENOMEM);
    }
    std::FILE* input_stream = std::fopen(WIKI_DUMP_PATH, "r");
    if (input_stream == nullptr) {
        return report("cannot open", WIKI_DUMP_PATH, errno);
    }

    // The streams skip their own locks: every use of them is under step_lock.
    static char input_buffer[input_buffer_size];
    std::setvbuf(input_stream, input_buffer, _IOFBF, sizeof input_buffer);
    __fsetlocking(input_stream, FSETLOCKING_BYCALLER);
    __fsetlocking(stdout, FSETLOCKING_BYCALLER);

    bool stopped = false;  // end of input, a failed read, or output that cannot be written
    int read_error = 0;
    int write_error = 0;
    omp_lock_t step_lock;
    omp_init_lock(&step_lock);

#pragma omp parallel
    for (;;) {
        take(&step_lock);
        const bool finished = stopped || lines_read >= max_lines;
        if (!finished) {
            if (read_record(input_stream, line_buffer) == 1) {
                line_length = static_cast<int>(std::strlen(line_buffer));
                if (std::printf("%d: %d\n", line_number, find_max(line_buffer, line_length)) < 0) {
                    write_error = errno;
                    stopped = true;
                }
                ++line_number;
                ++lines_read;
            } else {
                if (std::ferror(input_stream) != 0) {
                    read_error = errno;
                }
                stopped = true;
            }
        }
        omp_unset_lock(&step_lock);
        if (finished) {
            end_run();
            break;
        }
    }

    omp_destroy_lock(&step_lock);
    std::fclose(input_stream);
    if (write_error == 0 && std::fclose(stdout) != 0) {
        write_error = errno;
    }
    if (write_error != 0) {
        return report("error writing", "standard output", write_error);
    }
    if (read_error != 0) {
        return report("error reading", WIKI_DUMP_PATH, read_error);
    }
    return 0;
}
