// SPDX-License-Identifier: MIT
// The stream window alone: on a file, on a pipe, and after ungetc, against
// what getc and ftell say of the same stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "stream_window.h"

namespace {

using namespace line_scanner;

std::string ahead(std::FILE* stream) {
    char* bytes = nullptr;
    const std::size_t size = window(stream, &bytes);
    return std::string(bytes, size);
}

// A 4-byte buffer: each refill brings the next block, consume moves ftell
// as getc would, and the end is no error.
TEST(StreamWindow, WalksAFileABlockAtATime) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("abcdefghij", file);
    std::rewind(file);
    char buffer[4];
    ASSERT_EQ(std::setvbuf(file, buffer, _IOFBF, sizeof buffer), 0);
    EXPECT_EQ(ahead(file), "");
    std::string seen;
    while (refill(file)) {
        const std::string block = ahead(file);
        ASSERT_FALSE(block.empty());
        ASSERT_LE(block.size(), sizeof buffer);
        seen += block.substr(0, 1);
        consume(file, 1);
        EXPECT_EQ(std::ftell(file), static_cast<long>(seen.size()));
        EXPECT_EQ(ahead(file), block.substr(1));
    }
    EXPECT_EQ(seen, "abcdefghij");
    EXPECT_NE(std::feof(file), 0);
    EXPECT_EQ(std::ferror(file), 0);
    std::fclose(file);
}

// A pipe gives what was written so far: the window holds it whole, and getc
// goes on where consume left it.
TEST(StreamWindow, SeesWhatAPipeHolds) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "hello", 5), 5);
    close(ends[1]);
    std::FILE* stream = fdopen(ends[0], "r");
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(refill(stream));
    EXPECT_EQ(ahead(stream), "hello");
    consume(stream, 2);
    EXPECT_EQ(std::getc(stream), 'l');
    EXPECT_EQ(ahead(stream), "lo");
    consume(stream, 2);
    EXPECT_FALSE(refill(stream));
    EXPECT_NE(std::feof(stream), 0);
    std::fclose(stream);
}

// After ungetc of the byte just read, the window is the buffer again from
// it; after ungetc of another byte, the window is that byte alone, and the
// next refill returns to the buffer.
TEST(StreamWindow, AfterUngetc) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("abcdef", file);
    std::rewind(file);
    ASSERT_EQ(std::getc(file), 'a');
    ASSERT_EQ(std::ungetc('a', file), 'a');
    EXPECT_EQ(ahead(file), "abcdef");
    ASSERT_EQ(std::getc(file), 'a');
    ASSERT_EQ(std::ungetc('x', file), 'x');
    EXPECT_EQ(ahead(file), "x");
    consume(file, 1);
    ASSERT_TRUE(refill(file));
    EXPECT_EQ(ahead(file), "bcdef");
    std::fclose(file);
}

}  // namespace
