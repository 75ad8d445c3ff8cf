// SPDX-License-Identifier: MIT
// The floors for the scanner: the same reads with the same input buffer, and
// nothing else. `line` reads with the scanner's record read, a record at a
// time, in the build that it picks (the read measures each record as it
// copies it; the scanner itself takes most records a window at a time),
// `scan` with the scan format that defines the records. Prints the number of
// records read and the bytes read up to where the scanner stops (past the
// white space after the last record). `which` prints the name of the
// implementation that the scanner picks here.
//   read_floor line|scan PATH
//   read_floor which
#include <stdio_ext.h>

#include <cstdio>
#include <cstring>

#include "implementations.h"
#include "scan_record.h"

using namespace line_scanner;

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "which") == 0) {
        std::printf("%s\n", chosen_implementation().name);
        return 0;
    }
    const bool line = argc == 3 && std::strcmp(argv[1], "line") == 0;
    if (argc != 3 || (!line && std::strcmp(argv[1], "scan") != 0)) {
        std::fprintf(stderr, "usage: read_floor line|scan PATH, or read_floor which\n");
        return 2;
    }
    std::FILE* input_stream = std::fopen(argv[2], "r");
    if (input_stream == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    static char input_buffer[input_buffer_size];  // as the scanner reads
    std::setvbuf(input_stream, input_buffer, _IOFBF, sizeof input_buffer);
    __fsetlocking(input_stream, FSETLOCKING_BYCALLER);
    static char line_buffer[line_buffer_size];
    const implementation& chosen = chosen_implementation();
    int maximum = 0;
    int records = 0;
    while (records < record_limit &&
           (line ? chosen.read_record(input_stream, line_buffer, &maximum, nullptr)
                 : scan_record(input_stream, line_buffer)) != EOF) {
        ++records;
    }
    const long stop = std::ftell(input_stream);
    std::fclose(input_stream);
    std::printf("%d %ld\n", records, stop);
    return 0;
}
