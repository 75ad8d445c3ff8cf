// SPDX-License-Identifier: MIT
// The floor for the scanner, and the facts that the benchmark needs of a dump.
//   read_floor read PATH BYTES   the kernel's copy alone: read(2) of the first
//                                BYTES of PATH into a buffer of the scanner's
//                                input buffer's size, with nothing scanned;
//                                prints the bytes read
//   read_floor stop PATH         the records as the scan format reads them, up
//                                to the scanner's limit: prints their number and
//                                the byte where the scanner stops (past the
//                                white space after the last)
//   read_floor which             the implementation that the scanner picks here
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "implementations.h"
#include "scan_record.h"

using namespace line_scanner;

static int read_only(const char* path, long long bytes) {
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        std::perror(path);
        return 1;
    }
    static char buffer[input_buffer_size];
    long long total = 0;
    for (ssize_t got = 1; got > 0 && total < bytes; total += got) {
        got = read(file, buffer,
                   static_cast<std::size_t>(
                       std::min<long long>(static_cast<long long>(sizeof buffer), bytes - total)));
        if (got < 0) {
            std::perror(path);
            return 1;
        }
    }
    close(file);
    std::printf("%lld\n", total);
    return 0;
}

static int stop(const char* path) {
    std::FILE* input_stream = std::fopen(path, "r");
    if (input_stream == nullptr) {
        std::perror(path);
        return 1;
    }
    static char line_buffer[line_buffer_size];
    int records = 0;
    while (records < record_limit && scan_record(input_stream, line_buffer) != EOF) {
        ++records;
    }
    std::printf("%d %ld\n", records, std::ftell(input_stream));
    std::fclose(input_stream);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "which") == 0) {
        std::printf("%s\n", chosen_implementation().name);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "read") == 0) {
        return read_only(argv[2], std::atoll(argv[3]));
    }
    if (argc == 3 && std::strcmp(argv[1], "stop") == 0) {
        return stop(argv[2]);
    }
    std::fprintf(stderr, "usage: read_floor read PATH BYTES | stop PATH | which\n");
    return 2;
}
