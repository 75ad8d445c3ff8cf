// line_scanner: prints "N: M" for every record of the wiki dump fixed at
// build time, where M is the record's largest character code.
#include <omp.h>

#include <linux/futex.h>
#include <sched.h>
#include <stdio_ext.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line_scanner.h"

#ifndef WIKI_DUMP_PATH
#define WIKI_DUMP_PATH "/homes/orv/907/wiki_dump.txt"
#endif

static int report(const char* what, const char* object, int error) {
    std::fprintf(stderr, "line_scanner: %s %s: %s\n", what, object, std::strerror(error));
    return 1;
}

// The whole step runs under one lock, so the team is serial by design. A
// worker that finds the lock taken sleeps until the run is over, instead of
// blocking on the lock: the lock is then never marked contended, so the
// worker holding it releases and retakes it with no system call and keeps the
// stream and the buffer in its own cache. Trying again before the end would
// gain nothing, since the holder retakes the lock after every step, and each
// wake-up would let the scheduler move a sleeper onto another's processor.
//
// At the end, the runtime spins at the region's closing barrier, and on a
// loaded machine the spinners hold up the sleepers that still have to wake
// and get there. So the first worker to finish wakes every sleeper at once (a
// futex, not a condition variable, whose mutex would wake them one by one),
// and the starting thread, which goes on alone after the barrier, waits awake
// until all the others are done and arrives there last: it never sleeps at
// the barrier and is never late to leave it.
static std::atomic<int> run_over(0);
static std::atomic<int> workers_done(0);

// Two of the team on one processor cost a whole tick at the end: the first
// to wake spins at the closing barrier while the other waits behind it. The
// scheduler may well start two on one processor (it can put a new thread on
// its creator's), and a sleeper wakes where it slept. So each worker claims
// its processor as it starts, and one that finds it claimed moves once to a
// free processor of its affinity mask, which it then gets back as it was: the
// team is spread, not pinned.
static std::atomic<bool> claimed[CPU_SETSIZE];

static void spread() {
    const int here = sched_getcpu();
    if (here < 0 || here >= CPU_SETSIZE || !claimed[here].exchange(true)) {
        return;
    }
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return;
    }
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed) && !claimed[cpu].exchange(true)) {
            cpu_set_t free_one;
            CPU_ZERO(&free_one);
            CPU_SET(cpu, &free_one);
            if (sched_setaffinity(0, sizeof free_one, &free_one) == 0) {
                sched_setaffinity(0, sizeof allowed, &allowed);
            }
            return;
        }
    }
}

// The step lock. No worker waits on it, so it is released with a plain
// store and taken with one atomic exchange: a lock that could have sleepers
// would cost an atomic operation at each end of every step.
static std::atomic<bool> step_locked(false);

// False when the run ended while this worker waited for the lock.
static bool take() {
    while (step_locked.exchange(true, std::memory_order_acquire)) {
        if (run_over.load() != 0) {
            return false;
        }
        // The holder retakes the lock after every step, so trying again
        // before the run is over would gain nothing.
        syscall(SYS_futex, &run_over, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
    return true;
}

static void release() { step_locked.store(false, std::memory_order_release); }

static void finish(int team_size) {
    if (run_over.exchange(1) == 0) {
        syscall(SYS_futex, &run_over, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
    workers_done.fetch_add(1);
    if (omp_get_thread_num() == 0) {
        while (workers_done.load() != team_size) {
            __builtin_ia32_pause();
        }
    }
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

#pragma omp parallel
    {
        spread();
        while (take()) {
            const bool finished = stopped || lines_read >= max_lines;
            if (!finished) {
                const int stored = read_record(input_stream, line_buffer);
                if (stored != EOF) {
                    const int maximum = measure(line_buffer, stored, &line_length);
                    char line[24];
                    const std::size_t size = format_line(line, line_number, maximum);
                    if (fwrite_unlocked(line, 1, size, stdout) != size) {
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
            release();
            if (finished) {
                break;
            }
        }
        finish(omp_get_num_threads());
    }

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
