// SPDX-License-Identifier: MIT
// The bytes that a stream has read ahead, seen in place in its buffer: the
// only file that knows the C library's FILE.
//
// The contract, for every function here: the stream is a byte stream open for
// reading only, its buffer set with setvbuf, used unlocked by one thread at a
// time. A window is valid until the next call of another kind (refill, any
// stdio function), which then sees the stream as getc would have left it.
// After ungetc of the byte just read, the window is the buffer again from that
// byte; after ungetc of another, the bytes pushed back alone, then the buffer.
#pragma once

#include <cstddef>
#include <cstdio>

#if !defined(__GLIBC__)
#error "stream_window.h reads glibc's FILE fields; another C library keeps its buffer otherwise"
#endif
#if !defined(__x86_64__)
#error "line_scanner is built and tested for x86-64 only"
#endif

namespace line_scanner {

// The bytes read ahead and not yet consumed: sets `*bytes` to the first and
// returns how many there are (0 when the buffer is used up).
inline std::size_t window(std::FILE* stream, char** bytes) {
    *bytes = stream->_IO_read_ptr;
    return static_cast<std::size_t>(stream->_IO_read_end - stream->_IO_read_ptr);
}

// Consumes the first `count` bytes of the window; `count` is at most its size.
inline void consume(std::FILE* stream, std::size_t count) { stream->_IO_read_ptr += count; }

// Makes sure the window holds a byte, reading the next block if it is empty;
// false at the end of the input or when the read failed (ferror tells).
inline bool refill(std::FILE* stream) {
    if (stream->_IO_read_ptr < stream->_IO_read_end) {
        return true;
    }
    if (__uflow(stream) == EOF) {
        return false;
    }
    --stream->_IO_read_ptr;  // __uflow consumed the new block's first byte: step back onto it
    return true;
}

}  // namespace line_scanner
