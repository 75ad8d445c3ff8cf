// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary bytes through the record read and find_max,
// read by read beside the scan format that defines the records, once with
// each build of the window copy and the white space skip that the processor
// runs. The buffers
// are exact 2001-byte heap blocks, so AddressSanitizer catches a write past
// them; the checks below catch records cut or copied wrongly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "record_step.h"
#include "scan_record.h"

static void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "record_fuzz: %s\n", what);
        std::abort();
    }
}

template <window_copy copy, white_space_skip skip>
static void check_reads(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    std::FILE* input = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    std::FILE* reference = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    char* line_buffer = static_cast<char*>(std::malloc(2001));
    char* reference_buffer = static_cast<char*>(std::malloc(2001));
    check(input != nullptr && reference != nullptr && line_buffer != nullptr &&
              reference_buffer != nullptr,
          "no stream or buffer");

    long start = 0;
    int records = 0;
    for (;;) {
        int maximum = -1;
        const int result = read_record<copy, skip>(input, line_buffer, &maximum);
        check(result == scan_record(reference, reference_buffer),
              "read result differs from the scan format's");
        const long end = std::ftell(input);
        check(end == std::ftell(reference), "read position differs from the scan format's");
        if (result == EOF) {
            break;
        }
        check(std::strcmp(line_buffer, reference_buffer) == 0,
              "stored bytes differ from the scan format's");
        check(end > start, "a read consumed nothing");
        // Only a file that begins with a newline has white space before its first record.
        if (records == 0 && bytes[0] == '\n') {
            while (is_white_space(static_cast<unsigned char>(bytes[start]))) {
                ++start;
            }
        }
        // What was consumed is the record, then white space only: without that
        // white space it must fit the buffer and hold no newline.
        long record_end = end;
        while (record_end > start &&
               is_white_space(static_cast<unsigned char>(bytes[record_end - 1]))) {
            --record_end;
        }
        const auto consumed = static_cast<std::size_t>(record_end - start);
        check(consumed <= 2000, "record longer than 2000 bytes");
        check(std::memchr(bytes + start, '\n', consumed) == nullptr, "record holds a newline");
        // The stored bytes up to the first NUL are the input's, in order, and
        // measured as find_max measures them.
        const std::size_t length = std::strlen(line_buffer);
        check(static_cast<std::size_t>(result) == length, "record measured wrongly");
        check(maximum == find_max(line_buffer, result), "maximum differs from find_max's");
        const char* after = bytes + start + length;
        check(length <= 2000 && after <= bytes + end, "stored more than was read");
        check(std::memcmp(line_buffer, bytes + start, length) == 0,
              "stored bytes differ from the input");
        if (after == bytes + size || *after != '\0') {
            // No NUL inside: the record ran to a newline, the cut or the end,
            // and all that followed it was skipped white space.
            check(after == bytes + size || *after == '\n' || length == 2000, "record cut short");
            for (const char* c = after; c < bytes + end; ++c) {
                check(is_white_space(static_cast<unsigned char>(*c)), "bytes lost after a record");
            }
        }
        check(maximum >= 0 && maximum <= 127, "maximum out of range");
        ++records;
        start = end;
    }
    check(std::ftell(input) == static_cast<long>(size), "input left unread at the end");
    check(std::ferror(input) == 0, "a read of memory failed");
    std::fclose(input);
    std::fclose(reference);
    std::free(line_buffer);
    std::free(reference_buffer);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_reads<copy_window_baseline, skip_white_space_blocks_baseline>(data, size);
    if (has_avx2()) {
        check_reads<copy_window_avx2, skip_white_space_blocks_avx2>(data, size);
    }
    return 0;
}
