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

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>

// The whole step runs under one lock, so the team is serial by design. A
// worker that finds the lock taken sleeps until the run is over, instead of
// waiting for the lock: the worker holding it then keeps the stream and the
// buffer in its own cache, and the lock needs no record of sleepers. Trying
// again before the end would gain nothing, since the holder retakes the lock
// after every step, and each wake-up would let the scheduler move a sleeper
// onto another's processor.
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
// store, where a lock that keeps track of sleepers costs an atomic operation
// at each end of every step.
inline std::atomic<bool> step_locked(false);

// False when the run ended while this worker waited for the lock.
inline bool take() {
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

// The team that the runtime will start. omp_get_max_threads() wraps a number
// past INT_MAX, which both runtimes then crash on (libgomp whatever
// OMP_THREAD_LIMIT says), so OMP_NUM_THREADS's first number is read here,
// before the runtime is asked anything, as the runtimes read it: digits
// between white space, ending the value or before a comma, below 2^63.
inline unsigned long long requested_team() {
    const char* value = std::getenv("OMP_NUM_THREADS");
    if (value != nullptr) {
        while (std::isspace(static_cast<unsigned char>(*value)) != 0) {
            ++value;
        }
        if (std::isdigit(static_cast<unsigned char>(*value)) != 0) {
            char* end = nullptr;
            errno = 0;
            const unsigned long long number = std::strtoull(value, &end, 10);
            while (std::isspace(static_cast<unsigned char>(*end)) != 0) {
                ++end;
            }
            if (errno == 0 && number > INT_MAX && number <= LLONG_MAX &&
                (*end == '\0' || *end == ',')) {
                return number;
            }
        }
    }
    return static_cast<unsigned>(std::min(omp_get_max_threads(), omp_get_thread_limit()));
}

// libgomp builds its table of a new team's threads on the starting thread's
// stack, 128 bytes a thread, and crashes where the stack cannot hold it.
// LLVM's runtime, which exports __kmpc_fork_call, keeps its table on the
// heap. The largest team that fits, with room for the frames on the way
// there; INT_MAX with LLVM's runtime or where the stack cannot be told.
inline int largest_team() {
    if (dlsym(RTLD_DEFAULT, "__kmpc_fork_call") != nullptr) {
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
