// SPDX-License-Identifier: MIT
// The maximum, the record read, the step and the record loop, written once over
// the primitives that each implementation's file defines in its namespace before
// it includes this file there: `block_size` and the `block` of as many byte lanes,
// `lane_bits` (a bit a lane set all ones), `white_lanes`, and for a maximum,
// `measured` (the bytes as `larger` orders them, and back) and `larger`. All
// it uses comes from implementations.h.
#if !defined(LINE_SCANNER_PRIMITIVES)
#error "record_loop.h belongs in an implementation's file, after its primitives"
#endif

constexpr std::ptrdiff_t chunk_size = 64;
constexpr int blocks_in_chunk = static_cast<int>(chunk_size) / block_size;

static block block_at(const char* at) {
    block codes;
    std::memcpy(&codes, at, sizeof codes);
    return codes;
}

// The largest code that a maximum from zeros holds, 0 to 127: its lanes
// order as unsigned bytes, and are measured back.
static int block_max(block top) {
    __m128i halves[block_size / 16];
    std::memcpy(halves, &top, sizeof halves);
    __m128i maximum = halves[0];
    for (const __m128i half : halves) {
        maximum = _mm_max_epu8(maximum, half);
    }
    maximum = _mm_max_epu8(maximum, _mm_srli_si128(maximum, 8));
    maximum = _mm_max_epu8(maximum, _mm_srli_si128(maximum, 4));
    maximum = _mm_max_epu8(maximum, _mm_srli_si128(maximum, 2));
    maximum = _mm_max_epu8(maximum, _mm_srli_si128(maximum, 1));
    const block code = measured(block{} + static_cast<signed char>(_mm_cvtsi128_si32(maximum)));
    return std::max(0, int{code[0]});
}

// The largest code among the first `count` bytes as signed 8-bit values,
// from 0: bytes above 0x7F never raise it. Reads exactly `count` bytes.
int find_max(const char* line, int count) {
    block maximum = {};
    int at = 0;
    for (; at + block_size <= count; at += block_size) {
        maximum = larger(maximum, measured(block_at(line + at)));
    }
    if (at < count) {
        char rest[block_size] = {};  // its zeros raise nothing
        std::memcpy(rest, line + at, static_cast<std::size_t>(count - at));
        maximum = larger(maximum, measured(block_at(rest)));
    }
    return block_max(maximum);
}

// A chunk: the 64 bytes from `at`.
using chunk = std::array<block, blocks_in_chunk>;

static chunk chunk_at(const char* at) {
    chunk bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = block_at(at + i * sizeof(block));
    }
    return bytes;
}

// A bit a byte of the chunk, set where `test` sets the byte's lane.
template <typename Test>
static std::uint64_t chunk_bits(const chunk& bytes, Test test) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bits |= lane_bits(test(bytes[i])) << i * sizeof(block);
    }
    return bits;
}

// Whether `test` sets any lane of the chunk, one test for all its blocks:
// wiki text in 0.97 of the time of a bit a byte (one worker, AMD EPYC).
template <typename Test>
static bool any_lane(const chunk& bytes, Test test) {
    block any = {};
    for (const block codes : bytes) {
        any |= test(codes);
    }
    return lane_bits(any) != 0;
}

static block newline_lanes(block codes) { return codes == '\n'; }
static block zero_lanes(block codes) { return codes == 0; }

using unsigned_block = unsigned char __attribute__((vector_size(block_size)));

// The chunks of a long record from `at`, `count` of them at most, up to the
// first that holds a newline: raises `maximum` by their bytes and lowers
// `least` (unsigned: a NUL is 0). Returns the first chunk not passed. Lines
// of 5000 bytes in 0.71 of the time of a full look at each chunk, wiki text
// in 0.76 (one worker, AMD EPYC).
static char* record_chunks(char* at, std::ptrdiff_t count, block* maximum, unsigned_block* least) {
    for (; count > 0 && !any_lane(chunk_at(at), newline_lanes); --count, at += chunk_size) {
        for (const block codes : chunk_at(at)) {
            *maximum = larger(*maximum, measured(codes));
            const auto code = __builtin_convertvector(codes, unsigned_block);
            *least = *least < code ? *least : code;
        }
    }
    return at;
}

// The chunks of white space from `at`, `count` of them at most: runs of
// spaces and tabs in 0.90 of the time of a full look at each chunk (one
// worker, AMD EPYC).
static char* white_chunks(char* at, std::ptrdiff_t count) {
    for (; count > 0 && chunk_bits(chunk_at(at), white_lanes) == ~std::uint64_t{0}; --count) {
        at += chunk_size;
    }
    return at;
}

// Skips white space, by whole chunks and then a byte at a time; false when
// a read failed on the way.
static bool skip_white_space(std::FILE* input_stream) {
    while (refill(input_stream)) {
        char* start = nullptr;
        const std::size_t ahead = window(input_stream, &start);
        const char* const end = start + ahead;
        const char* at = white_chunks(start, static_cast<std::ptrdiff_t>(ahead) / chunk_size);
        while (at < end && is_white_space(static_cast<unsigned char>(*at))) {
            ++at;
        }
        consume(input_stream, static_cast<std::size_t>(at - start));
        if (at < end) {
            break;
        }
    }
    return ferror_unlocked(input_stream) == 0;
}

// Reads the next record of the scan format "%2000[^\n]\n" into `line_buffer`,
// NUL-terminated, across windows, and skips the white space after it.
// Returns its length up to its first NUL, with find_max of those bytes in
// `maximum`; EOF at the end, or where a read failed before the record was
// whole (at its newline or its 2000th byte; ferror tells, errno says why).
// `cut_by_end`, if given, tells whether the end of the input ended it.
int read_record(std::FILE* input_stream, char* line_buffer, int* maximum, bool* cut_by_end) {
    if (!refill(input_stream)) {
        return EOF;
    }
    // Only the first read can stand on a newline: skip the white space there
    // as after a record, and read the record after it.
    char* first = nullptr;
    window(input_stream, &first);
    if (*first == '\n' && (!skip_white_space(input_stream) || !refill(input_stream))) {
        return EOF;
    }
    constexpr auto width = static_cast<std::size_t>(record_width);
    std::size_t stored = 0;
    for (;;) {
        char* at = nullptr;
        const std::size_t count = std::min(window(input_stream, &at), width - stored);
        const auto* newline = static_cast<const char*>(std::memchr(at, '\n', count));
        const std::size_t piece =
            newline != nullptr ? static_cast<std::size_t>(newline - at) : count;
        std::memcpy(line_buffer + stored, at, piece);
        stored += piece;
        consume(input_stream, piece);
        if (newline != nullptr || stored == width) {
            skip_white_space(input_stream);
            break;
        }
        if (!refill(input_stream)) {
            if (ferror_unlocked(input_stream) != 0) {
                return EOF;
            }
            if (cut_by_end != nullptr) {
                *cut_by_end = true;
            }
            break;
        }
    }
    line_buffer[stored] = '\0';
    const auto length = static_cast<int>(std::strlen(line_buffer));
    *maximum = find_max(line_buffer, length);
    return length;
}

// After a record and its white space: a failed read or the end finishes the
// run, and at the end a dump that shrank lost what it held past here.
static void stop_at_the_end(shared_state* run) {
    if (ferror_unlocked(run->input_stream) != 0) {
        run->stopped = true;
        run->read_error = errno;
    } else if (feof_unlocked(run->input_stream) != 0) {
        run->stopped = true;
        run->shrunk = shrank(run->input_stream, run->size_at_open);
    }
}

// One record's step: read, checked, printed, counted; false once the worker is done.
bool record_step(shared_state* run) {
    if (run->stopped || run->lines_read >= run->max_lines) {
        return false;
    }
    bool cut_by_end = false;
    int maximum = 0;
    run->line_length = read_record(run->input_stream, run->line_buffer, &maximum, &cut_by_end);
    stop_at_the_end(run);
    run->stopped = run->stopped || run->line_length == EOF;
    // A record that a new end cut may be only part of one.
    if (run->line_length != EOF && !(run->shrunk && cut_by_end)) {
        run->output_used += format_line(run->output + run->output_used, run->line_number, maximum);
        count_up(&run->line_number);
        ++run->lines_read;
        if (run->output_used > run->output_limit) {
            write_output(run);
        }
    }
    return true;
}

// 64 lanes set, then 64 clear: the block at 64 - n sets the lanes below n.
alignas(64) static constexpr char first_lanes[2 * chunk_size] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// `maximum` raised by the `count` bytes from `first`, at most 64, without a
// branch on their count; reads the 64 bytes from `first`.
static block with_bytes(block maximum, const char* first, std::ptrdiff_t count) {
    for (std::ptrdiff_t i = 0; i < blocks_in_chunk; ++i) {
        const block keep = block_at(first_lanes + chunk_size - count + i * block_size);
        maximum = larger(maximum, measured(block_at(first + i * block_size) & keep));
    }
    return maximum;
}

// The steps of the records that lie whole in the window, measured in place
// from 64-byte chunks: several records a chunk, a long one by whole chunks.
// With W the white-space bits, N the newline bits and c the carry from the
// chunk before, in S = W + N + c a record's newline (the first of its white
// space) has its bit clear, N & ~S, and the next record's first byte set,
// S & ~W. It leaves for the step at a NUL and the window's last 127 bytes,
// and stops at the limit or a failed write, as the steps alone would.
static void record_loop(shared_state* run) {
    if (run->stopped) {
        return;
    }
    char* start = nullptr;
    const std::size_t ahead = window(run->input_stream, &start);
    const char* const window_end = start + ahead;
    // In locals, as each output byte may alias the state for the compiler.
    char* out = run->output + run->output_used;
    const char* const out_limit = run->output + run->output_limit;
    int lines_left = run->max_lines - run->lines_read;
    line_number_text number = run->line_number;
    const char* last = nullptr;  // the last record taken, once there is one
    std::ptrdiff_t length = 0;

    char* record = start;     // the next record's first byte; null in the white space after one
    char* skip_from = start;  // where the white space after the last record begins
    std::uint64_t carry = 0;  // into the next chunk: it begins in that white space
    block before = {};        // the record's largest lanes in the chunks before
    unsigned_block least = ~unsigned_block{};  // and its least, 0 where they hold a NUL
    bool more = lines_left > 0;                // the step may have read the last
    // The record's output line and counters, up to `end`, and the white space
    // after it from `after`; false once the worker is finished.
    const auto take = [&](char* end, char* after, block maximum) {
        last = record;
        length = end - record;
        skip_from = after;
        record = nullptr;
        before = block{};
        least = ~unsigned_block{};
        out += format_line(out, number, block_max(maximum));
        count_up(&number);
        --lines_left;
        if (out > out_limit) {
            run->output_used = static_cast<std::size_t>(out - run->output);
            write_output(run);
            out = run->output + run->output_used;
            if (run->stopped) {
                return false;
            }
        }
        return lines_left > 0;
    };
    char* at = start;  // the chunk
    // A chunk's record is measured from its first byte, up to 64 bytes past the chunk.
    while (more && window_end - at >= 2 * chunk_size) {
        if (record == nullptr) {  // the white space after a record, by whole chunks
            at = white_chunks(at, (window_end - at) / chunk_size - 1);
            if (window_end - at < 2 * chunk_size) {
                break;
            }
        }
        const chunk bytes = chunk_at(at);
        const std::uint64_t newlines = chunk_bits(bytes, newline_lanes);
        // A long record, short of its cut, by whole chunks; its NULs are seen at its end.
        if (record != nullptr && newlines == 0 && at - record <= record_width - chunk_size) {
            const std::ptrdiff_t room = std::min(window_end - at, record_width - (at - record));
            at = record_chunks(at, room / chunk_size, &before, &least);
            continue;
        }
        if (lane_bits(least == 0) != 0 || any_lane(bytes, zero_lanes)) {
            break;
        }
        const std::uint64_t white = chunk_bits(bytes, white_lanes);
        unsigned long long sum = 0;
        const bool carried = __builtin_uaddll_overflow(white, newlines, &sum);
        const std::uint64_t carry_out =
            static_cast<std::uint64_t>(__builtin_uaddll_overflow(sum, carry, &sum) || carried);
        std::uint64_t starts = sum & ~white;
        std::uint64_t ends = newlines & ~sum;
        std::ptrdiff_t from = 0;  // the record's first lane
        if (record == nullptr) {
            if (starts == 0) {
                carry = carry_out;
                at += chunk_size;
                continue;
            }
            from = __builtin_ctzll(starts);
            record = at + from;
        } else if (const std::ptrdiff_t cut = record_width - (at - record);
                   cut < chunk_size && (ends == 0 || cut < __builtin_ctzll(ends))) {
            // The width cuts it: the next begins past the white space at the
            // cut, here (the chunks start again from it) or in a chunk after.
            more = take(at + cut, at + cut, with_bytes(before, at, cut));
            const std::uint64_t others = ~white & ~std::uint64_t{0} << cut;
            if (more && others != 0) {
                record = at + __builtin_ctzll(others);
                carry = 0;
            } else {
                carry = 1;
            }
            at = record != nullptr ? record : at + chunk_size;
            continue;
        }
        for (;;) {  // the records that end in this chunk, and the one that goes on past it
            if (ends == 0) {
                before = with_bytes(before, at + from, chunk_size - from);
                carry = 0;
                break;
            }
            const int end = __builtin_ctzll(ends);
            more = take(at + end, at + end + 1, with_bytes(before, at + from, end - from));
            ends &= ends - 1;
            starts &= ~std::uint64_t{0} << end;
            carry = carry_out;
            if (!more || starts == 0) {
                break;
            }
            from = __builtin_ctzll(starts);
            record = at + from;
        }
        at += chunk_size;
    }
    consume(run->input_stream,
            static_cast<std::size_t>((record != nullptr ? record : skip_from) - start));
    run->line_number = number;
    run->lines_read = run->max_lines - lines_left;
    run->output_used = static_cast<std::size_t>(out - run->output);
    if (last != nullptr) {  // as the step leaves it
        std::memcpy(run->line_buffer, last, static_cast<std::size_t>(length));
        run->line_buffer[length] = '\0';
        run->line_length = static_cast<int>(length);
    }
    if (record == nullptr) {  // the white space after the last record, as its step skips it
        skip_white_space(run->input_stream);
        stop_at_the_end(run);
    }
}

// A worker's share of the run, in the critical section: every step until the
// run is finished. Flattened, so that the step, the read and the loop are
// one function of this implementation's.
__attribute__((flatten)) void work(shared_state* run) {
    while (record_step(run)) {
        record_loop(run);
    }
}
