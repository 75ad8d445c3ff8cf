// SPDX-License-Identifier: MIT
// How the team starts and waits. Every record's step runs under one lock,
// so the work is serial; what is here keeps the waiting workers from costing
// the one at work, and the end of the run from costing a tick.
#pragma once

#include <omp.h>

#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace line_scanner {

// The whole step runs under one lock, so the team is serial by design. A
// worker that finds the lock taken sleeps until the run is over, instead of
// waiting for the lock, and the worker holding it keeps it from step to step
// until it is finished: it keeps the stream and the buffer in its own cache,
// a step costs no atomic operation, and the lock needs no record of
// sleepers. Waking a sleeper before the end would gain nothing, and would
// let the scheduler move it onto another's processor.
//
// At the end, the runtime spins at the region's closing barrier, and on a
// loaded machine the spinners hold up the sleepers that still have to wake
// and get there. So the first worker to finish wakes every sleeper at once (a
// futex, not a condition variable, whose mutex would wake them one by one),
// and the starting thread, which goes on alone after the barrier, waits awake
// until all the others are done and arrives there last: it never sleeps at
// the barrier and is never late to leave it.
inline std::atomic<int> run_over(0);
inline std::atomic<int> workers_done(0);

// Two of the team on one processor cost a whole tick at the end: the first
// to wake spins at the closing barrier while the other waits behind it. The
// scheduler may well start two on one processor (it can put a new thread on
// its creator's), and a sleeper wakes where it slept. So each worker claims
// its processor as it starts, and one that finds it claimed moves once to a
// free processor of its affinity mask, which it then gets back as it was: the
// team is spread, not pinned.
inline std::atomic<bool> claimed[CPU_SETSIZE];

inline void spread() {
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

// The step lock: taken with one atomic exchange and released with a plain
// store.
inline std::atomic<bool> step_locked(false);

// False when the run ended while this worker waited for the lock.
inline bool take() {
    while (step_locked.exchange(true, std::memory_order_acquire)) {
        if (run_over.load() != 0) {
            return false;
        }
        // The holder keeps the lock until it is finished, and the run is
        // over then: trying again before would gain nothing.
        syscall(SYS_futex, &run_over, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
    return true;
}

inline void release() { step_locked.store(false, std::memory_order_release); }

inline void finish(int team_size) {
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

// A message on standard error, written without stdio: a refusal may come
// where the stack has room for little else.
inline void tell(std::initializer_list<const char*> parts) {
    static char message[1024];
    std::size_t used = 0;
    for (const char* part : parts) {
        for (; *part != '\0' && used < sizeof message; ++part) {
            message[used++] = *part;
        }
    }
    for (std::size_t at = 0; at < used;) {
        const ssize_t written = write(STDERR_FILENO, message + at, used - at);
        if (written <= 0 && errno != EINTR) {
            return;
        }
        at += written > 0 ? static_cast<std::size_t>(written) : 0;
    }
}

// `number` in decimal, in `room` (21 bytes hold any).
template <typename Number>
inline const char* decimal(Number number, char (&room)[21]) {
    char* at = room + sizeof room - 1;
    *at = '\0';
    do {
        *--at = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    return at;
}

// Whether the OpenMP runtime is LLVM's, which exports __kmpc_fork_call;
// otherwise it is libgomp.
inline bool llvm_runtime() { return dlsym(RTLD_DEFAULT, "__kmpc_fork_call") != nullptr; }

// OMP_NUM_THREADS as libgomp reads it: numbers as strtoul reads them (a
// sign, and a minus that wraps, taken), each from 1 to LONG_MAX, with white
// space around it and commas between. Returns the first number, or 0 for a
// value that is not such a list; `plain`, if given, gets the list in plain
// decimal.
inline unsigned long read_team_list(const char* value, std::string* plain) {
    unsigned long first = 0;
    for (;;) {
        while (std::isspace(static_cast<unsigned char>(*value)) != 0) {
            ++value;
        }
        if (*value == '\0') {
            return 0;
        }
        char* end = nullptr;
        errno = 0;
        const unsigned long number = std::strtoul(value, &end, 10);
        if (errno != 0 || end == value || number == 0 || number > LONG_MAX) {
            return 0;
        }
        first = first == 0 ? number : first;
        if (plain != nullptr) {
            char room[21];
            *plain += plain->empty() ? "" : ",";
            *plain += decimal(number, room);
        }
        while (std::isspace(static_cast<unsigned char>(*end)) != 0) {
            ++end;
        }
        if (*end == '\0') {
            return first;
        }
        if (*end != ',') {
            return 0;
        }
        value = end + 1;
    }
}

// LLVM's runtime aborts on many values that libgomp warns of and passes
// over ("", "abc", "-1", "8,abc") and on some that libgomp reads ("+4"): so
// before anything asks it, it is handed the value as libgomp reads it, or
// none, with a warning, where libgomp would warn.
inline void settle_team_variable() {
    const char* value = std::getenv("OMP_NUM_THREADS");
    if (value == nullptr || !llvm_runtime()) {
        return;
    }
    std::string plain;
    if (read_team_list(value, &plain) == 0) {
        tell(
            {"line_scanner: invalid value for environment variable OMP_NUM_THREADS: the default "
             "team runs\n"});
        unsetenv("OMP_NUM_THREADS");
    } else {
        setenv("OMP_NUM_THREADS", plain.c_str(), 1);
    }
}

// The team that the runtime will start, told before the runtime is asked
// anything: omp_get_max_threads() wraps a number past INT_MAX, which both
// runtimes then crash on (libgomp whatever OMP_THREAD_LIMIT says), and LLVM's
// runtime aborts on a team it cannot hold as soon as it is asked.
inline unsigned long long requested_team() {
    const char* value = std::getenv("OMP_NUM_THREADS");
    const unsigned long number = value != nullptr ? read_team_list(value, nullptr) : 0;
    if (number > INT_MAX) {
        return number;
    }
    if (number > 0) {
        const char* limit_value = std::getenv("OMP_THREAD_LIMIT");
        const unsigned long limit =
            limit_value != nullptr ? read_team_list(limit_value, nullptr) : 0;
        return limit > 0 ? std::min(number, limit) : number;
    }
    return static_cast<unsigned>(std::min(omp_get_max_threads(), omp_get_thread_limit()));
}

// The kernel's bound on the threads of the whole system, which no team
// passes; INT_MAX where it cannot be told.
inline int system_threads() {
    const int file = open("/proc/sys/kernel/threads-max", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return INT_MAX;
    }
    char text[24] = {};
    const ssize_t got = read(file, text, sizeof text - 1);
    close(file);
    const long most = got > 0 ? std::strtol(text, nullptr, 10) : 0;
    return most > 0 && most < INT_MAX ? static_cast<int>(most) : INT_MAX;
}

// libgomp builds its table of a new team's threads on the starting thread's
// stack, 128 bytes a thread, and crashes where the stack cannot hold it.
// LLVM's runtime keeps its table on the heap. The largest team that fits,
// with room for the frames on the way there; INT_MAX with LLVM's runtime or
// where the stack cannot be told.
inline int largest_team() {
    if (llvm_runtime()) {
        return INT_MAX;
    }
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

// The team being started, for the message if a thread of it cannot be.
inline unsigned long long starting_team = 0;

// "line_scanner: cannot start a team of SIZE threads: " and the reason's parts.
inline void refuse_team(unsigned long long size, const char* reason, const char* more = "",
                        const char* rest = "") {
    char room[21];
    tell({"line_scanner: cannot start a team of ", decimal(size, room), " threads: ", reason, more,
          rest, "\n"});
}

}  // namespace line_scanner
