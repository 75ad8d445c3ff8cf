// The floor for the scanner: the same reads with the same scan format, and
// nothing else. Prints the number of records read.
//   scan_floor PATH
#include <cstdio>

#include "line_scanner.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scan_floor PATH\n");
        return 2;
    }
    std::FILE* input_stream = std::fopen(argv[1], "r");
    if (input_stream == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    static char input_buffer[input_buffer_size];  // as the scanner reads
    std::setvbuf(input_stream, input_buffer, _IOFBF, sizeof input_buffer);
    static char line_buffer[2001];
    int records = 0;
    while (records < 1000000 && read_record(input_stream, line_buffer) == 1) {
        ++records;
    }
    std::fclose(input_stream);
    std::printf("%d\n", records);
    return 0;
}
