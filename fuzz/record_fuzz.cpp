// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary bytes through the record read of each
// implementation that the processor runs, read by read beside the scan
// format that defines the records and the plain maximum, and through its
// worker's share beside its steps alone (tests/stream_source.h).
// The input's first two bytes choose the stream's buffer size and a pattern
// of short reads, so that records cross the stream's windows at every place;
// the rest is the dump. Outside the fuzz preset, a test replays the seeds in
// fuzz/corpus/ through this entry point (replay_main.cpp).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "implementations.h"
#include "stream_source.h"

using namespace line_scanner;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::size_t buffer_sizes[] = {1,  2,  3,  7,   15,  16,  17,  31,  32,  33,
                                               63, 64, 65, 128, 129, 192, 255, 256, 4096};
    std::size_t buffer_size = 4096;
    unsigned pattern = 0;
    if (size >= 2) {
        buffer_size = buffer_sizes[data[0] % (sizeof buffer_sizes / sizeof buffer_sizes[0])];
        pattern = data[1];
        data += 2;
        size -= 2;
    }
    for (const implementation& each : implementations) {
        if (!each.runs()) {
            continue;
        }
        const auto* bytes = reinterpret_cast<const char*>(data);
        const std::string differs =
            disagreement(each.read_record, bytes, size, buffer_size, pattern);
        if (!differs.empty()) {
            std::fprintf(stderr, "record_fuzz: %s: %s\n", each.name, differs.c_str());
            std::abort();
        }
        // The worker's share, which takes most records a window at a time,
        // ends as the steps alone do, with a read that fails where the
        // pattern says.
        const std::size_t fail_at = pattern % 4 == 3 ? size / 2 : static_cast<std::size_t>(-1);
        if (!(run_to_end(each.work, each.record_step, bytes, size, buffer_size, pattern, fail_at,
                         record_limit) == run_to_end(nullptr, each.record_step, bytes, size,
                                                     buffer_size, pattern, fail_at,
                                                     record_limit))) {
            std::fprintf(stderr, "record_fuzz: %s: the worker's share ends otherwise\n", each.name);
            std::abort();
        }
    }
    return 0;
}
