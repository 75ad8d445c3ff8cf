// line_scanner: prints "N: M" for every record of the wiki dump fixed at
// build time, where M is the record's largest character code.
#include <omp.h>

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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

// The runtime builds its table of a new team's threads on the starting
// thread's stack, 128 bytes a thread in libgomp, and crashes where the stack
// cannot hold it. The largest team that fits, with room for the frames on
// the way there; INT_MAX where the stack cannot be told.
static int largest_team() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
        return INT_MAX;
    }
    void* lowest = nullptr;
    std::size_t size = 0;
    const int got = pthread_attr_getstack(&attributes, &lowest, &size);
    pthread_attr_destroy(&attributes);
    const char here = 0;
    const auto room = static_cast<std::size_t>(&here - static_cast<const char*>(lowest));
    const std::size_t reserve = 8192;
    if (got != 0 || room <= reserve) {
        return got != 0 ? INT_MAX : 0;
    }
    return static_cast<int>(std::min<std::size_t>((room - reserve) / 128, INT_MAX));
}

// Whether a regular file is now smaller than `size_at_open`.
static bool shrank(std::FILE* input_stream, off_t size_at_open) {
    struct stat now {};
    return fstat(fileno(input_stream), &now) == 0 && S_ISREG(now.st_mode) &&
           now.st_size < size_at_open;
}

int main(int argc, char** /*argv*/) {
    if (argc > 1) {
        std::fprintf(stderr,
                     "line_scanner: takes no arguments: it reads %s, fixed when it was built\n",
                     WIKI_DUMP_PATH);
        return 2;
    }
    const int team_size = std::min(omp_get_max_threads(), omp_get_thread_limit());
    const int team_room = largest_team();
    if (team_size > team_room) {
        std::fprintf(stderr,
                     "line_scanner: cannot start a team of %d threads: the stack holds the "
                     "runtime's table for %d (raise ulimit -s or lower OMP_NUM_THREADS)\n",
                     team_size, team_room);
        return 1;
    }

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

    struct stat opened {};
    const off_t size_at_open =
        fstat(fileno(input_stream), &opened) == 0 && S_ISREG(opened.st_mode) ? opened.st_size : 0;

    // The streams skip their own locks: every use of them is under step_lock.
    static char input_buffer[input_buffer_size];
    std::setvbuf(input_stream, input_buffer, _IOFBF, sizeof input_buffer);
    __fsetlocking(input_stream, FSETLOCKING_BYCALLER);
    __fsetlocking(stdout, FSETLOCKING_BYCALLER);

    bool stopped = false;  // end of input, a failed read, or output that cannot be written
    int read_error = 0;
    int write_error = 0;
    bool shrunk = false;  // the dump lost bytes while it was read

#pragma omp parallel
    {
        spread();
        while (take()) {
            const bool finished = stopped || lines_read >= max_lines;
            if (!finished) {
                bool cut_by_end = false;
                const int stored = read_record(input_stream, line_buffer, &cut_by_end);
                if (std::ferror(input_stream) != 0) {
                    read_error = errno;
                    stopped = true;
                } else if (stored == EOF || feof_unlocked(input_stream) != 0) {
                    // The end: if the dump shrank, what it held past here is lost, and
                    // a record that the end cut may be only part of one.
                    stopped = true;
                    shrunk = shrank(input_stream, size_at_open);
                }
                if (stored != EOF && !(shrunk && cut_by_end)) {
                    const int maximum = measure(line_buffer, stored, &line_length);
                    char line[24];
                    const std::size_t size = format_line(line, line_number, maximum);
                    if (fwrite_unlocked(line, 1, size, stdout) != size) {
                        write_error = errno;
                        stopped = true;
                    }
                    ++line_number;
                    ++lines_read;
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
    if (shrunk) {
        std::fprintf(stderr, "line_scanner: %s shrank while it was read\n", WIKI_DUMP_PATH);
        return 1;
    }
    return 0;
}
