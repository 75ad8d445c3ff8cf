// line_scanner: prints "N: M" for every record of the wiki dump fixed at
// build time, where M is the record's largest character code.
#include <omp.h>

#include <stdio_ext.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "record_step.h"
#include "team.h"

#ifndef WIKI_DUMP_PATH
#define WIKI_DUMP_PATH "/homes/orv/907/wiki_dump.txt"
#endif

static int report(const char* what, const char* object, int error) {
    std::fprintf(stderr, "line_scanner: %s %s: %s\n", what, object, std::strerror(error));
    return 1;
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

    // The streams skip their own locks: every use of them is under the step lock.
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
                int maximum = 0;
                line_length = read_record(input_stream, line_buffer, &maximum, &cut_by_end);
                if (line_length == EOF || feof_unlocked(input_stream) != 0) {
                    // A failed read, or the end: if the dump shrank, what it held past
                    // here is lost, and a record that the end cut may be only part of one.
                    stopped = true;
                    if (ferror_unlocked(input_stream) != 0) {
                        read_error = errno;
                    } else {
                        shrunk = shrank(input_stream, size_at_open);
                    }
                }
                if (line_length != EOF && !(shrunk && cut_by_end)) {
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
