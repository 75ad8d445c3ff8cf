// SPDX-License-Identifier: MIT
#include "harness.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace end_to_end {

// Builds shell command lines for the scanner, runs them and hands back exit status, output and
// messages as an Outcome. A test writes its dump with write_fixture, then calls run_scanner, which
// passes through scanner and run_command. The listener gives each test a fresh working folder, so
// files with fixed names don't collide.
std::string scanner_path() { return SCANNER; }

std::string scanner(const std::string& launcher, const std::string& path) {
    const char* emulator = std::getenv("SCANNER_EMULATOR");
    // Emulator and launcher stay unquoted so that they may hold several words; the path is quoted,
    // so it must hold no single quote.
    return std::string(emulator != nullptr ? emulator : "") + " " + launcher + " '" + path + "'";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_fixture(const std::string& bytes) {
    // Removed first, so a FIFO or link left under this name is not written through.
    std::remove(fixture.c_str());
    std::ofstream(fixture, std::ios::binary) << bytes;
}

Outcome run_command(const std::string& command, bool to_full_disk) {
    const std::string out = to_full_disk ? "/dev/full" : fixture + ".out";
    const std::string err = fixture + ".err";
    const int status = std::system((command + " >'" + out + "' 2>'" + err + "'").c_str());
    // Reading /dev/full yields zeros without end, so its output is given as empty.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, to_full_disk ? "" : read_file(out),
            read_file(err)};
}

Outcome run_scanner(const std::string& prefix, bool to_full_disk, const std::string& arguments,
                    const std::string& launcher) {
    return run_command(prefix + " " + scanner(launcher) + " " + arguments, to_full_disk);
}

std::string numbered_dump(int lines, std::string* expected) {
    std::string dump;
    unsigned seed = 12345;
    for (int i = 0; i < lines; ++i) {
        seed = seed * 1103515245U + 12345U;
        const int maximum = 34 + i % 93;
        const size_t length = 1 + seed % 300;
        std::string line(length, '!');
        for (size_t j = 0; j < length; j += 7) {
            line[j] = static_cast<char>(0x80 + j % 64);  // UTF-8-like high bytes
        }
        // Set after the high bytes, which could otherwise overwrite it.
        line[(seed >> 8) % length] = static_cast<char>(maximum);
        dump += line + (i % 5 == 0 ? "\r\n\n  " : "\n");
        if (expected != nullptr) {
            *expected += std::to_string(i) + ": " + std::to_string(maximum) + "\n";
        }
    }
    return dump;
}

std::string failing_reads(const char* when) {
    // strace matches the path that the dump's descriptor has, not a link to it.
    const std::string dump = (std::filesystem::current_path() / "fixture_dump.txt").string();
    // Leak detection is off because LeakSanitizer cannot work under ptrace, which strace uses.
    return std::string("ASAN_OPTIONS=detect_leaks=0 '" STRACE "' -f -qq -o /dev/null -P '") + dump +
           "' -e trace=read -e inject=read:error=EIO:when=" + when;
}

namespace {

// Each test in a folder of its own, which it leaves where it fails.
class OwnFolder : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& /*test*/) override {
        start_ = std::filesystem::current_path();
        char name[] = "runs/XXXXXX";
        std::filesystem::create_directories("runs");
        if (mkdtemp(name) == nullptr || chdir(name) != 0) {
            std::perror("end-to-end test: cannot make a folder for the test");
            std::exit(1);
        }
        // Taken after chdir, so it is absolute and still valid once the test's folder is left.
        folder_ = std::filesystem::current_path();
    }
    void OnTestEnd(const testing::TestInfo& test) override {
        std::filesystem::current_path(start_);
        // A skipped test has not passed either, so its folder stays too.
        if (test.result()->Passed()) {
            std::filesystem::remove_all(folder_);
        }
    }
    std::filesystem::path start_;
    std::filesystem::path folder_;
};

}  // namespace

}  // namespace end_to_end

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The listener list takes ownership and deletes it.
    testing::UnitTest::GetInstance()->listeners().Append(new end_to_end::OwnFolder);
    return RUN_ALL_TESTS();
}
