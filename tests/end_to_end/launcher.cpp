// SPDX-License-Identifier: MIT
// Starts a program as the end-to-end tests need it and a shell cannot:
//
//   launcher [--forbid-execve] [--from-descriptor] [--append NAME=VALUE]... PROGRAM
//            [ARGUMENT]...
//
// --append adds an entry at the end of the environment, even a second one of
// a name that it holds. --forbid-execve sets a seccomp filter that kills the
// process at any execve, as a hardened service's may, and starts PROGRAM by
// execveat, which the filter lets through; where no filter can be set, the
// launcher exits 77. --from-descriptor starts PROGRAM as fexecve does, from a
// descriptor left open across the start, so that the kernel names it
// /dev/fd/N.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

static bool forbid_execve() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execve, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

int main(int argc, char** argv) {
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.push_back(*entry);
    }
    bool forbid = false;
    bool from_descriptor = false;
    int at = 1;
    for (; at < argc; ++at) {
        if (std::strcmp(argv[at], "--forbid-execve") == 0) {
            forbid = true;
        } else if (std::strcmp(argv[at], "--from-descriptor") == 0) {
            from_descriptor = true;
        } else if (std::strcmp(argv[at], "--append") == 0 && at + 1 < argc) {
            environment.push_back(argv[++at]);
        } else {
            break;
        }
    }
    if (at == argc) {
        std::fprintf(
            stderr,
            "usage: launcher [--forbid-execve] [--from-descriptor] [--append NAME=VALUE]... "
            "PROGRAM\n");
        return 2;
    }
    environment.push_back(nullptr);
    if (forbid && !forbid_execve()) {
        std::fprintf(stderr, "launcher: cannot set a seccomp filter: %s\n", std::strerror(errno));
        return 77;
    }
    if (from_descriptor) {
        const int program = open(argv[at], O_RDONLY);  // NOLINT(android-cloexec-open)
        syscall(SYS_execveat, program, "", argv + at, environment.data(), AT_EMPTY_PATH);
    } else {
        syscall(SYS_execveat, AT_FDCWD, argv[at], argv + at, environment.data(), 0);
    }
    std::fprintf(stderr, "launcher: cannot run %s: %s\n", argv[at], std::strerror(errno));
    return 127;
}
