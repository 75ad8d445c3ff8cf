// SPDX-License-Identifier: MIT
// Standard output on a terminal, which script gives.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include "harness.h"

namespace {

using namespace end_to_end;  // NOLINT(google-build-using-namespace)

#if TERMINAL_MADE  // else the configure step names them, with the reason
// Runs the shell command `inner` on a terminal that script gives, and
// returns what the terminal showed.
std::string on_a_terminal(const std::string& inner) {
    std::string quoted;  // for the single-quoted word that script runs
    for (const char c : inner) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    const std::string out = fixture + ".out";
    const std::string command = "'" SCRIPT "' -qc '" + quoted + "' /dev/null >'" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read_file(out);
}

// Each line goes to a terminal as it is made, as the line-buffered stream
// would have it: here the first line shows while the dump, a FIFO, still
// holds back the rest.
TEST(Terminal, GetsEachLineAsItIsMade) {
    std::remove(fixture.c_str());
    ASSERT_EQ(mkfifo(fixture.c_str(), 0600), 0);
    const std::string command =
        "'" SCRIPT "' -qc \"OMP_NUM_THREADS=1 " + scanner() + "\" /dev/null";
    std::FILE* terminal = popen(command.c_str(), "r");
    ASSERT_NE(terminal, nullptr);
    std::ofstream dump(fixture, std::ios::binary);
    dump << "a\nb" << std::flush;  // "a" is whole once "b" is read
    std::string shown;
    pollfd ready{fileno(terminal), POLLIN, 0};
    while (shown.find("0: 97\r\n") == std::string::npos && poll(&ready, 1, 10000) > 0) {
        char bytes[256];
        const ssize_t got = read(fileno(terminal), bytes, sizeof bytes);
        if (got <= 0) {
            break;
        }
        shown.append(bytes, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(shown, "0: 97\r\n");
    dump << "\n";
    dump.close();
    char bytes[256];
    for (std::size_t got = 0; (got = std::fread(bytes, 1, sizeof bytes, terminal)) > 0;) {
        shown.append(bytes, got);
    }
    EXPECT_EQ(shown, "0: 97\r\n1: 98\r\n");
    EXPECT_EQ(pclose(terminal), 0);
}

#if STRACE_INJECTS  // else the configure step names it, with the reason
// A write that fails there leaves fwrite's count whole and only sets the
// stream's error flag. The second write to the terminal fails.
TEST(Terminal, AFailedWriteToATerminalIsAFailure) {
    write_fixture("a\nb\nc\n");
    EXPECT_EQ(on_a_terminal("OMP_NUM_THREADS=1 ASAN_OPTIONS=detect_leaks=0 '" STRACE
                            "' -f -qq -o /dev/null -P \"$(tty)\" -e trace=write "
                            "-e inject=write:error=EIO:when=2 " +
                            scanner() + "; echo status=$?"),
              "0: 97\r\nline_scanner: error writing standard output: Input/output error\r\n"
              "status=1\r\n");
}
#endif
#endif

}  // namespace
