// SPDX-License-Identifier: MIT
// line_scanner: prints "N: M" for every record of the wiki dump fixed at
// build time, where M is the record's largest character code.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio_ext.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "implementations.h"
#include "messages.h"
#include "team.h"
#include "this_build.h"  // made by the build: WIKI_DUMP_PATH, LINE_SCANNER_VERSION

using namespace line_scanner;

// A build for the standard input reads the stream that it was given, from
// where the caller left it: opening it again would open a FIFO anew (and wait
// for a writer), a file from its start, and fail on a socket.
static bool names_standard_input(const char* path) {
    return std::strcmp(path, "/dev/stdin") == 0 || std::strcmp(path, "/dev/fd/0") == 0 ||
           std::strcmp(path, "/proc/self/fd/0") == 0;
}

// What a run that read the dump to its end tells of it by its size and
// modification time against `opened`, its status at open, as archivers do:
// "shrank", "changed" (rewritten in place, or grown), or null. A run that
// stopped at its limit read nothing past its last record: it is told nothing.
static const char* dump_change(const run_state& run, const struct stat& opened) {
    const bool to_its_end = run.lines_read < run.max_lines || feof_unlocked(run.input_stream) != 0;
    struct stat now {};
    if (!to_its_end || !S_ISREG(opened.st_mode) || fstat(fileno(run.input_stream), &now) != 0) {
        return nullptr;
    }
    if (run.shrunk || now.st_size < opened.st_size) {
        return "shrank";
    }
    const bool changed = now.st_size != opened.st_size ||
                         now.st_mtim.tv_sec != opened.st_mtim.tv_sec ||
                         now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec;
    return changed ? "changed" : nullptr;
}

int main(int argc, char** /*argv*/) {
    const bool reads_standard_input = names_standard_input(WIKI_DUMP_PATH);
    if (argc > 1) {
        tell("line_scanner: takes no arguments: it reads ",
             reads_standard_input ? "its standard input, " : "", WIKI_DUMP_PATH,
             ", fixed when it was built (version " LINE_SCANNER_VERSION "; ",
             reads_standard_input ? "line_scanner < dump reads a dump"
                                  : "man line_scanner says how to read another dump",
             ")\n");
        return 2;
    }
    // Before any record, and before the runtime starts a thread.
    refusal_room refusal;
    if (const char* message = refuse_team(refusal); message != nullptr) {
        tell(message);
        return 1;
    }
    const implementation& chosen = chosen_implementation();  // asked once, before the team

    // Never freed: it serves every record until the process exits, and stays
    // reachable until then.
    static char* line_buffer = nullptr;
    line_buffer = static_cast<char*>(std::malloc(line_buffer_size));
    if (line_buffer == nullptr) {
        return report("cannot allocate", "line buffer", ENOMEM);
    }
    std::FILE* input_stream = nullptr;
    if (!reads_standard_input) {
        input_stream = std::fopen(WIKI_DUMP_PATH, "r");
    } else if (fcntl(STDIN_FILENO, F_GETFD) >= 0) {
        input_stream = stdin;
    }
    if (input_stream == nullptr) {
        return report("cannot open", WIKI_DUMP_PATH, errno);
    }

    struct stat opened {};
    if (fstat(fileno(input_stream), &opened) != 0) {
        opened.st_mode = 0;
    }
    const off_t size_at_open = S_ISREG(opened.st_mode) ? opened.st_size : 0;

    // The input skips its lock: only the worker in the critical section uses
    // it. Standard output keeps its own, since the runtime may print there.
    static char input_buffer[input_buffer_size];
    std::setvbuf(input_stream, input_buffer, _IOFBF, sizeof input_buffer);
    __fsetlocking(input_stream, FSETLOCKING_BYCALLER);

    // On a terminal each line goes out as it is made, as the line-buffered
    // stream would have it.
    static char output[output_block_size];
    const std::size_t limit = isatty(STDOUT_FILENO) != 0 ? 0 : output_block_size - longest_line;
    run_state run{input_stream, line_buffer, size_at_open, {output, 0, limit}};

    // The first worker in takes every step until the run is finished; each
    // after it finds the run finished at its first step.
#pragma omp parallel
    {
#pragma omp critical
        chosen.work(&run);
    }

    // A dump replaced by another file under its path was read whole.
    const char* const change = dump_change(run, opened);
    // A seekable input that the limit stopped is left just past the last
    // byte used, where the next reader of a shared standard input begins;
    // glibc syncs a read stream's offset on fflush, not on fclose.
    std::fflush(input_stream);
    std::fclose(input_stream);
    // The lines of every record read whole, before any message.
    if (run.output.error == 0 && run.output.used > 0) {
        flush(&run.output);
    }
    if (run.output.error == 0) {
        errno = 0;
        if (std::fclose(stdout) != 0) {
            run.output.error = errno != 0 ? errno : EIO;
        }
    }
    if (run.output.error != 0) {
        return report("error writing", "standard output", run.output.error);
    }
    if (run.read_error != 0) {
        return report("error reading", WIKI_DUMP_PATH, run.read_error);
    }
    if (change != nullptr) {
        tell("line_scanner: ", WIKI_DUMP_PATH, " ", change, " while it was read\n");
        return 1;
    }
    return 0;
}
