// SPDX-License-Identifier: MIT
// Runs the fuzzer's entry point once on each file named, as libFuzzer runs a
// seed: so that every build, not only clang's, replays the seeds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    for (int at = 1; at < argc; ++at) {
        std::ifstream file(argv[at], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "replay: cannot read %s\n", argv[at]);
            return 1;
        }
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
        // libFuzzer hands over an empty input at a real address too.
        static const char none = 0;
        const char* data = bytes.empty() ? &none : bytes.data();
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data), bytes.size());
    }
    std::printf("replayed %d seeds\n", argc - 1);
    return 0;
}
