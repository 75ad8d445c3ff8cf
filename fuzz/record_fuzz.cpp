// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary bytes through the record read, read by read
// beside the scan format that defines the records and the plain maximum,
// once with each build of the window copy and the white space skip that the
// processor runs. The input's first two bytes choose the stream's buffer
// size and a pattern of short reads, so that records cross the stream's
// windows at every place; the rest is the dump. The line buffers are exact
// line_buffer_size heap blocks, so AddressSanitizer catches a write past them; the
// checks below catch records cut or copied wrongly.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "builds.h"
#include "plain_max.h"
#include "scan_record.h"

using namespace line_scanner;

static void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "record_fuzz: %s\n", what);
        std::abort();
    }
}

// The dump, given out in reads of the lengths that `pattern` picks, as a
// pipe gives them.
struct Source {
    const char* bytes;
    std::size_t size;
    unsigned pattern;
    std::size_t at;
    unsigned calls;
};

static ssize_t read_source(void* cookie, char* buffer, std::size_t size) {
    auto* source = static_cast<Source*>(cookie);
    std::size_t count = std::min(size, source->size - source->at);
    ++source->calls;
    if ((source->pattern & 1U) != 0 && source->calls % 4 != 0) {
        count = std::min<std::size_t>(count, 1 + (source->calls * (source->pattern | 1U)) % 67);
    }
    std::memcpy(buffer, source->bytes + source->at, count);
    source->at += count;
    return static_cast<ssize_t>(count);
}

static void check_reads(const build& each, const std::uint8_t* data, std::size_t size,
                        std::size_t buffer_size, unsigned pattern) {
    const char* bytes = reinterpret_cast<const char*>(data);
    Source source{bytes, size, pattern, 0, 0};
    std::FILE* input = fopencookie(&source, "r", {read_source, nullptr, nullptr, nullptr});
    std::vector<char> input_buffer(buffer_size);
    check(input != nullptr && std::setvbuf(input, input_buffer.data(), _IOFBF, buffer_size) == 0,
          "no input stream");
    // Where the input stands: what the source gave less what is still ahead.
    const auto position = [&] {
        char* ahead = nullptr;
        return static_cast<long>(source.at - window(input, &ahead));
    };
    std::FILE* reference = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    char* line_buffer = static_cast<char*>(std::malloc(line_buffer_size));
    char* reference_buffer = static_cast<char*>(std::malloc(line_buffer_size));
    check(reference != nullptr && line_buffer != nullptr && reference_buffer != nullptr,
          "no stream or buffer");

    long start = 0;
    int records = 0;
    for (;;) {
        int maximum = -1;
        bool cut_by_end = false;
        const int result = each.read_record(input, line_buffer, &maximum, &cut_by_end);
        check(result == scan_record(reference, reference_buffer),
              "read result differs from the scan format's");
        const long end = position();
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
        check(consumed <= static_cast<std::size_t>(record_width), "record longer than the width");
        check(std::memchr(bytes + start, '\n', consumed) == nullptr, "record holds a newline");
        // The stored bytes up to the first NUL are the input's, in order, and
        // measured as find_max measures them.
        const std::size_t length = std::strlen(line_buffer);
        check(static_cast<std::size_t>(result) == length, "record measured wrongly");
        check(maximum == plain_max(line_buffer, result), "maximum differs from the plain maximum");
        const char* after = bytes + start + length;
        check(length <= static_cast<std::size_t>(record_width) && after <= bytes + end,
              "stored more than was read");
        check(std::memcmp(line_buffer, bytes + start, length) == 0,
              "stored bytes differ from the input");
        if (after == bytes + size || *after != '\0') {
            // No NUL inside: the record ran to a newline, the cut or the end,
            // and all that followed it was skipped white space.
            check(after == bytes + size || *after == '\n' ||
                      length == static_cast<std::size_t>(record_width),
                  "record cut short");
            for (const char* c = after; c < bytes + end; ++c) {
                check(is_white_space(static_cast<unsigned char>(*c)), "bytes lost after a record");
            }
        }
        check(maximum >= 0 && maximum <= 127, "maximum out of range");
        // Only a record that ran into the end, short of the width, was cut by it.
        const auto left = static_cast<std::size_t>(static_cast<long>(size) - start);
        check(cut_by_end == (left < static_cast<std::size_t>(record_width) &&
                             std::memchr(bytes + start, '\n', left) == nullptr),
              "the end's cut told wrongly");
        ++records;
        start = end;
    }
    check(position() == static_cast<long>(size), "input left unread at the end");
    check(std::ferror(input) == 0, "a read of memory failed");
    std::fclose(input);
    std::fclose(reference);
    std::free(line_buffer);
    std::free(reference_buffer);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::size_t buffer_sizes[] = {1,  2,  3,  7,  15, 16, 17,
                                               31, 32, 33, 63, 64, 65, 4096};
    std::size_t buffer_size = 4096;
    unsigned pattern = 0;
    if (size >= 2) {
        buffer_size = buffer_sizes[data[0] % (sizeof buffer_sizes / sizeof buffer_sizes[0])];
        pattern = data[1];
        data += 2;
        size -= 2;
    }
    for (const build& each : builds) {
        if (each.runs()) {
            check_reads(each, data, size, buffer_size, pattern);
        }
    }
    return 0;
}
