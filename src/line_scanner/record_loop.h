// SPDX-License-Identifier: MIT
// The maximum, the record read, the step and the record loop, written once over the
// primitives that each implementation's file defines in its namespace first: `block` (of
// `block_size` lanes), `lane_bits`, `white_lanes`, `in_max_order`, `larger`, `block_max`.
#if !defined(LINE_SCANNER_PRIMITIVES)
#error "record_loop.h belongs in an implementation's file, after its primitives"
#endif

constexpr int blocks_in_chunk = static_cast<int>(chunk_size) / block_size;

static block block_at(const char* at) {
    block codes;
    std::memcpy(&codes, at, sizeof codes);
    return codes;
}

// Zeros in the order of a maximum, where every maximum starts: none falls below 0.
static block zero_maximum() { return in_max_order(block{}); }

// The largest of the first `count` bytes as signed 8-bit values, from 0.
int find_max(const char* line, int count) {
    block maximum = zero_maximum();
    int at = 0;
    for (; at + block_size <= count; at += block_size) {
        maximum = larger(maximum, in_max_order(block_at(line + at)));
    }
    char rest[block_size] = {};  // its zeros raise nothing
    std::memcpy(rest, line + at, static_cast<std::size_t>(std::max(count - at, 0)));
    return block_max(larger(maximum, in_max_order(block_at(rest))));
}

using chunk = std::array<block, blocks_in_chunk>;  // the 64 bytes from a place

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

// Whether `test` sets any lane of the chunk, one test for all its blocks.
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

// The chunks of a long record from `at`, at most `count`, up to one with a newline, into
// `maximum` and `least` (0 for a NUL); returns the first after. Lines of 5000 bytes in 0.83
// of the time of a chunk's marks each (one worker, AMD EPYC, Zen 5).
static char* record_chunks(char* at, std::ptrdiff_t count, block* maximum, unsigned_block* least) {
    for (; count > 0 && !any_lane(chunk_at(at), newline_lanes); --count, at += chunk_size) {
        for (const block codes : chunk_at(at)) {
            *maximum = larger(*maximum, in_max_order(codes));
            const auto code = __builtin_convertvector(codes, unsigned_block);
            *least = *least < code ? *least : code;
        }
    }
    return at;
}

// Past the chunks of white space, `count` at most: runs of spaces in 0.91 of the time of a
// chunk's marks each (one worker, AMD EPYC, Zen 5).
static char* white_chunks(char* at, std::ptrdiff_t count) {
    for (; count > 0 && chunk_bits(chunk_at(at), white_lanes) == ~std::uint64_t{0}; --count) {
        at += chunk_size;
    }
    return at;
}

// Skips white space; ferror tells whether a read failed on the way.
static void skip_white_space(std::FILE* input_stream) {
    while (refill(input_stream)) {
        char* start = nullptr;
        const std::size_t ahead = window(input_stream, &start);
        const char* at = white_chunks(start, static_cast<std::ptrdiff_t>(ahead) / chunk_size);
        while (at < start + ahead && is_white_space(static_cast<unsigned char>(*at))) {
            ++at;
        }
        consume(input_stream, static_cast<std::size_t>(at - start));
        if (at < start + ahead) {
            break;
        }
    }
}

// Copies the record into `line_buffer`, NUL-terminated, and skips the white space after
// it: its length up to its first NUL, or EOF where a read failed before it was whole.
static int copy_record(std::FILE* input_stream, char* line_buffer, bool* cut_by_end) {
    constexpr auto width = static_cast<std::size_t>(record_width);
    for (std::size_t stored = 0;;) {
        char* at = nullptr;
        const std::size_t count = std::min(window(input_stream, &at), width - stored);
        const auto* newline = static_cast<const char*>(std::memchr(at, '\n', count));
        const auto piece =
            static_cast<std::size_t>((newline != nullptr ? newline : at + count) - at);
        std::memcpy(line_buffer + stored, at, piece);
        stored += piece;
        consume(input_stream, piece);
        const bool whole = newline != nullptr || stored == width;
        if (whole) {
            skip_white_space(input_stream);
        } else if (refill(input_stream)) {
            continue;
        } else if (cut_by_end != nullptr) {
            *cut_by_end = true;
        }
        line_buffer[stored] = '\0';
        const bool failed = !whole && ferror_unlocked(input_stream) != 0;
        return failed ? EOF : static_cast<int>(std::strlen(line_buffer));
    }
}

// Reads the next record of the scan format "%2000[^\n]\n" into `line_buffer`,
// NUL-terminated: its length up to its first NUL and their maximum, or EOF
// (ferror tells a failed read). `cut_by_end`, if given: the end ended it.
int read_record(std::FILE* input_stream, char* line_buffer, int* maximum, bool* cut_by_end) {
    if (!refill(input_stream)) {
        return EOF;
    }
    // Only the first read can stand on a newline: skip the white space there
    // as after a record, and read the record after it.
    char* first = nullptr;
    window(input_stream, &first);
    if (*first == '\n') {
        skip_white_space(input_stream);
        if (ferror_unlocked(input_stream) != 0 || !refill(input_stream)) {
            return EOF;
        }
    }
    const int length = copy_record(input_stream, line_buffer, cut_by_end);
    *maximum = find_max(line_buffer, length);
    return length;
}

// A failed read or the end finishes the run; a dump that shrank lost bytes.
static void stop_at_the_end(run_state* run) {
    if (ferror_unlocked(run->input_stream) != 0) {
        run->stopped = true;
        run->read_error = errno;
    } else if (feof_unlocked(run->input_stream) != 0) {
        run->stopped = true;
        run->shrunk = shrank(run->input_stream, run->size_at_open);
    }
}

// The lines pass: a line for each of `count` maxima, the printed word counting
// the last digit up to its next carry: lines of 2 bytes in 0.87 of the time
// of the word put in printed order for each line (one worker, AMD EPYC, Zen 5).
static void print_lines(output_block* out, line_number_text* number, const unsigned char* codes,
                        int count) {
    char* line = out->bytes + out->used;
    for (const unsigned char* const end = codes + count; codes < end;) {
        std::uint64_t printed = printed_digits(*number);
        const std::uint64_t unit = std::uint64_t{1} << 8 * (number->size - 1);
        const auto last_digit = static_cast<std::ptrdiff_t>(number->digits & 0xFFU);
        const std::ptrdiff_t lines = std::min<std::ptrdiff_t>(end - codes, '9' + 1 - last_digit);
        for (const unsigned char* const last = codes + lines; codes < last; ++codes) {
            line += put_line(line, printed, number->size, *codes);
            printed += unit;
        }
        number->digits += static_cast<std::uint64_t>(lines - 1);
        count_up(number);
    }
    out->used = static_cast<std::size_t>(line - out->bytes);
}

// The lines of `count` maxima, counted in; the block is written once it holds
// more than its limit, and a failed write stops the run.
static void print(run_state* run, output_block* out, const unsigned char* codes, int count) {
    print_lines(out, &run->line_number, codes, count);
    run->lines_read += count;
    if (out->used > out->limit) {
        flush(out);
        run->stopped = run->stopped || out->error != 0;
    }
}

bool record_step(run_state* run) {  // read, checked, printed, counted; false when done
    if (run->stopped || run->lines_read >= run->max_lines) {
        return false;
    }
    bool cut_by_end = false;
    int maximum = 0;
    const int line_length = read_record(run->input_stream, run->line_buffer, &maximum, &cut_by_end);
    stop_at_the_end(run);
    // A record that a new end cut may be only part of one.
    if (line_length == EOF || (run->shrunk && cut_by_end)) {
        run->stopped = true;
        return true;
    }
    const auto code = static_cast<unsigned char>(maximum);
    print(run, &run->output, &code, 1);
    return true;
}

// 64 lanes set, then 64 clear: the block at 64 - n sets the lanes below n.
alignas(64) static constexpr char prefix_masks[2 * chunk_size] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// The largest lanes of the first `count` bytes, at most 64, from `first`,
// with no branch on their count: reads 64 bytes.
static block prefix_max(const char* first, std::ptrdiff_t count) {
    const char* const keep = prefix_masks + chunk_size - count;
    block maximum = zero_maximum();
    for (std::ptrdiff_t i = 0; i < chunk_size; i += block_size) {
        maximum = larger(maximum, in_max_order(block_at(first + i)) & block_at(keep + i));
    }
    return maximum;
}

struct cursor {     // where the records pass stands between chunks
    char* chunk;    // the next chunk's first byte
    char* record;   // the record's first byte; null in the white space after one, up to chunk
    block maximum;  // of the record's bytes in the chunks before
};

struct gathered {  // the maxima for the lines pass, until `next` reaches `end`
    unsigned char* next;
    unsigned char* end;
};

// The records that end in the chunk at `at`, the first from lane `from`, and
// the one that goes on; false once full. Past its start, starts and ends alternate.
static bool records_of_chunk(cursor* c, gathered* found, char* at, std::ptrdiff_t from,
                             record_marks marks) {
    if (marks.ends == 0) {
        c->maximum = larger(c->maximum, prefix_max(at + from, chunk_size - from));
        c->chunk = at + chunk_size;
        return true;
    }
    marks.starts &= ~(std::uint64_t{1} << from);
    std::ptrdiff_t end = __builtin_ctzll(marks.ends);
    *found->next++ = block_max(larger(c->maximum, prefix_max(at + from, end - from)));
    while ((marks.ends &= marks.ends - 1) != 0 && found->next != found->end) {
        from = __builtin_ctzll(marks.starts);
        marks.starts &= marks.starts - 1;
        end = __builtin_ctzll(marks.ends);
        *found->next++ = block_max(prefix_max(at + from, end - from));
    }
    // The record after, if any, from its first lane (the chunk's end if none).
    const std::ptrdiff_t next = marks.starts != 0 ? __builtin_ctzll(marks.starts) : chunk_size;
    c->record = marks.starts != 0 ? at + next : nullptr;
    if (marks.ends != 0) {  // full: the next pass begins at the next record
        c->maximum = zero_maximum();
        c->chunk = c->record;
        return false;
    }
    c->maximum = prefix_max(at + next, chunk_size - next);  // of one that goes on past the chunk
    c->chunk = at + chunk_size;
    return found->next != found->end;
}

// The record that the width cuts at lane `cut`; the next begins past the white space there.
static bool cut_record(cursor* c, gathered* found, char* at, std::ptrdiff_t cut,
                       std::uint64_t white) {
    *found->next++ = block_max(larger(c->maximum, prefix_max(at, cut)));
    c->maximum = zero_maximum();
    const std::uint64_t others = ~white & ~std::uint64_t{0} << cut;
    c->record = others != 0 ? at + __builtin_ctzll(others) : nullptr;
    c->chunk = others != 0 ? c->record : at + chunk_size;
    return found->next != found->end;
}

// The records that end in the chunk; false at a NUL (the step's) or full. It begins in white
// space just where no record goes on into it, and then holds the next record's first byte.
static bool records_in(cursor* c, gathered* found, const chunk& bytes, std::uint64_t newlines) {
    char* const at = c->chunk;
    if (any_lane(bytes, zero_lanes)) {
        return false;
    }
    const std::uint64_t white = chunk_bits(bytes, white_lanes);
    const record_marks marks = mark_records(white, newlines, c->record == nullptr ? 1 : 0);
    if (c->record == nullptr) {
        c->record = at + __builtin_ctzll(marks.starts);
    } else if (const std::ptrdiff_t cut = record_width - (at - c->record);
               cut < chunk_size && (marks.ends == 0 || cut < __builtin_ctzll(marks.ends))) {
        return cut_record(c, found, at, cut, white);
    }
    // A record that began in a chunk before is measured here from the chunk's first byte.
    return records_of_chunk(c, found, at, std::max(c->record - at, std::ptrdiff_t{0}), marks);
}

// The records pass: the maxima of the records before `window_end`, a chunk
// at a time, a long record or run of white space by whole chunks. Stops at a
// NUL, full, or 127 bytes from the end (a record is read 64 bytes past a chunk).
static void cut_records(cursor* c, gathered* found, const char* window_end) {
    while (window_end - c->chunk >= 2 * chunk_size) {
        if (c->record == nullptr) {
            c->chunk = white_chunks(c->chunk, (window_end - c->chunk) / chunk_size - 1);
            if (window_end - c->chunk < 2 * chunk_size) {
                return;
            }
        }
        const chunk bytes = chunk_at(c->chunk);
        const std::uint64_t newlines = chunk_bits(bytes, newline_lanes);
        if (c->record == nullptr || newlines != 0 ||
            c->chunk - c->record > record_width - chunk_size) {
            if (!records_in(c, found, bytes, newlines)) {
                return;
            }
            continue;
        }
        const std::ptrdiff_t room =
            std::min(window_end - c->chunk, record_width - (c->chunk - c->record));
        unsigned_block least = ~unsigned_block{};  // a record with a NUL is the step's
        c->chunk = record_chunks(c->chunk, room / chunk_size, &c->maximum, &least);
        if (lane_bits(least == 0) != 0) {
            return;
        }
    }
}

// The steps of the records whole in the window, measured in place, a records
// pass then a lines pass, until the limit, a failed write, a NUL or the end,
// leaving all as the steps alone would. A pass takes no more records than the
// block holds unwritten: its last line alone may fill it.
static void record_loop(run_state* run) {
    char* start = nullptr;
    const std::size_t ahead = window(run->input_stream, &start);
    cursor c = {start, start, zero_maximum()};
    output_block out = run->output;
    constexpr std::size_t most = 256;
    unsigned char codes[most];
    for (bool full = true; full && !run->stopped && run->lines_read < run->max_lines;) {
        const auto left = static_cast<std::size_t>(run->max_lines - run->lines_read);
        gathered found = {
            codes, codes + std::min({most, (out.limit - out.used) / longest_line + 1, left})};
        cut_records(&c, &found, start + ahead);
        full = found.next == found.end;
        print(run, &out, codes, static_cast<int>(found.next - codes));
    }
    run->output = out;
    consume(run->input_stream,
            static_cast<std::size_t>((c.record != nullptr ? c.record : c.chunk) - start));
    if (c.record == nullptr) {  // the white space after the last record, as its step skips it
        skip_white_space(run->input_stream);
        stop_at_the_end(run);
    }
}

void work(run_state* run) {  // a worker's share of the run, in the critical section
    while (record_step(run)) {
        record_loop(run);
    }
}
