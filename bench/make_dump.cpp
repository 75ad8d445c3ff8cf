// SPDX-License-Identifier: MIT
// Writes a deterministic dump of SIZE MiB in one of several shapes:
//   make_dump PATH SIZE_MIB [SEED [SHAPE]]
//   wiki      articles of prose with markup, UTF-8 text in several scripts,
//             infobox and list lines, blank and white-space-only lines, CR LF
//             lines, and paragraphs well over 2000 bytes (the default)
//   code      indented code-like lines of 10 to 80 bytes
//   crlf      the same, ended by CR LF
//   short     lines of 2 bytes
//   spaces    runs of spaces and tabs mixed at random, a word and a newline
//             now and then
//   blank     runs of all six white-space bytes mixed at random, newlines
//             among them, a word now and then
//   newlines  runs of newlines, a word now and then
//   long      lines of 5000 bytes
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::uint64_t state;

// splitmix64: the same stream on every platform and library.
std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

template <std::size_t N>
const char* pick(const char* const (&words)[N]) {
    return words[below(N)];
}

// clang-format off
const char* const latin[] = {
    "the", "of", "and", "in", "to", "was", "is", "for", "on", "by", "with", "as", "from", "that",
    "at", "which", "river", "town", "built", "century", "stone", "bridge", "market", "founded",
    "local", "early", "later", "church", "mill", "road", "north", "south", "winter", "harvest",
    "records", "archive", "council", "families", "trade", "wool", "harbour", "station", "survey",
    "visitors", "restored", "rebuilt", "parish", "festival", "keeper", "tower", "population",
    "railway", "university", "government", "village", "district", "election", "album", "species"};
const char* const foreign[] = {
    "Zürich", "Ærøskøbing", "Łódź", "Île-de-France", "São Paulo", "Ελλάδα", "Αθήνα", "Москва",
    "Санкт-Петербург", "東京", "大阪市", "서울", "القاهرة", "ירושלים", "मुंबई", "Reykjavík",
    "naïve", "café", "Straße", "smörgåsbord", "Čeština", "Ørsted", "Þingvellir", "İstanbul"};
const char* const keys[] = {"name", "image", "caption", "population", "area_km2", "elevation_m",
                            "established", "website", "coordinates", "leader_name"};
// clang-format on

void word(std::string& out) {
    const std::size_t r = below(100);
    if (r < 4) {
        out += "[[";
        out += pick(latin);
        out += "|";
        out += pick(latin);
        out += "]]";
    } else if (r < 7) {
        out += pick(foreign);
    } else if (r < 9) {
        out += "''";
        out += pick(latin);
        out += "''";
    } else if (r < 10) {
        out += std::to_string(1000 + below(1025));
    } else {
        out += pick(latin);
    }
}

void sentence(std::string& out) {
    const std::size_t n = 6 + below(20);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
            out += ' ';
        }
        word(out);
    }
    out += below(10) == 0 ? "<ref>{{cite web |title=Archive |year=1998}}</ref>. " : ". ";
}

void paragraph(std::string& out) {
    // Mostly a few hundred bytes to a couple of thousand; one in eight runs long.
    const std::size_t sentences = below(8) == 0 ? 20 + below(40) : 6 + below(14);
    for (std::size_t i = 0; i < sentences; ++i) {
        sentence(out);
    }
    out += below(12) == 0 ? "\r\n" : "\n";
}

void article(std::string& out) {
    out += "== ";
    out += pick(foreign);
    out += " ";
    out += pick(latin);
    out += " ==\n\n{{Infobox settlement\n";
    for (std::size_t i = 0, n = 1 + below(3); i < n; ++i) {
        out += "| ";
        out += pick(keys);
        out += " = ";
        word(out);
        out += "\n";
    }
    out += "}}\n";
    for (std::size_t i = 0, n = 3 + below(10); i < n; ++i) {
        paragraph(out);
        const std::size_t r = below(10);
        if (r < 5) {
            out += "\n";
        } else if (r < 6) {
            out += "   \t\n";
        }
        if (below(10) == 0) {
            for (std::size_t j = 0, items = 2 + below(4); j < items; ++j) {
                out += "* ";
                sentence(out);
                out += "\n";
            }
        }
    }
    out += "\n    [[Category:";
    out += pick(latin);
    out += "]]\n\n";
}

const char* const code_words[] = {"if",
                                  "return",
                                  "const",
                                  "int",
                                  "auto",
                                  "for",
                                  "while",
                                  "std::size_t",
                                  "value",
                                  "count",
                                  "buffer",
                                  "result",
                                  "index",
                                  "++i",
                                  "=",
                                  "==",
                                  "!=",
                                  "<",
                                  "&&",
                                  "(",
                                  ")",
                                  "{",
                                  "}",
                                  ";",
                                  "nullptr",
                                  "size()",
                                  "data",
                                  "0",
                                  "1",
                                  "// note",
                                  "static_cast<int>(x)",
                                  "->",
                                  "next"};

// A line of code: indented by a few levels, 10 to 80 bytes before its end.
void code_line(std::string& out, const char* end) {
    const std::size_t indent = 4 * below(5);
    const std::size_t length = 10 + below(71);
    std::string line(indent, ' ');
    while (line.size() < length) {
        line += pick(code_words);
        line += ' ';
    }
    line.resize(length);
    out += line;
    out += end;
}

// Runs of `space` bytes with a short word now and then.
void runs(std::string& out, const char* space, std::size_t kinds) {
    for (std::size_t i = 0, n = 200 + below(2000); i < n; ++i) {
        out += space[below(kinds)];
    }
    out += pick(latin);
}

// One piece of a dump of `shape`, a few KiB at most.
bool piece(std::string& out, const std::string& shape) {
    if (shape == "wiki") {
        article(out);
    } else if (shape == "code" || shape == "crlf") {
        for (int i = 0; i < 64; ++i) {
            code_line(out, shape == "code" ? "\n" : "\r\n");
        }
        if (below(4) == 0) {
            out += "\n";
        }
    } else if (shape == "short") {
        for (int i = 0; i < 512; ++i) {
            out += static_cast<char>('!' + below(94));
            out += static_cast<char>('!' + below(94));
            out += '\n';
        }
    } else if (shape == "spaces") {
        runs(out, " \t", 2);
        out += '\n';
    } else if (shape == "blank") {
        runs(out, " \t\n\v\f\r", 6);
    } else if (shape == "newlines") {
        out += std::string(200 + below(2000), '\n');
        out += pick(latin);
    } else if (shape == "long") {
        std::string line;
        while (line.size() < 5000) {
            line += pick(latin);
            line += ' ';
        }
        line.resize(5000);
        out += line + "\n";
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string shape = argc == 5 ? argv[4] : "wiki";
    std::string chunk;
    if (argc < 3 || argc > 5 || !piece(chunk, shape)) {
        std::fprintf(stderr,
                     "usage: make_dump PATH SIZE_MIB [SEED [wiki|code|crlf|short|spaces|blank|"
                     "newlines|long]]\n");
        return 2;
    }
    const auto size = static_cast<unsigned long long>(std::strtod(argv[2], nullptr) * (1 << 20));
    state = argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 907;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    for (unsigned long long written = 0; written < size; written += chunk.size()) {
        chunk.clear();
        piece(chunk, shape);
        const std::size_t room = static_cast<std::size_t>(size - written);
        if (chunk.size() > room) {
            chunk.resize(room);  // exactly SIZE MiB; the last line may lack its newline
        }
        std::fwrite(chunk.data(), 1, chunk.size(), out);
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
