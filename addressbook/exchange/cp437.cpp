// cp437.cpp: the code page 437 character table, UTF-8 coding, and the conversions between
// the contact file's bytes and the UTF-8 text of cards and CSV files.
#include "exchange/cp437.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace addressbook {

namespace {

// clang-format off
// The character of each byte. Bytes 1-31 and 127 are the code page's symbols, but Tab and
// line feed stay themselves, so that text with them reads as text elsewhere.
constexpr char16_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x0009, 0x000A, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

// (character, byte) for every byte of 128 and up and the symbols, sorted by character.
using Reverse = std::array<std::pair<char16_t, unsigned char>, 256>;
const Reverse& ReverseTable() {
    static const Reverse table = [] {
        Reverse r{};
        for (int b = 0; b < 256; ++b)
            r[static_cast<std::size_t>(b)] = {kCp437[b], static_cast<unsigned char>(b)};
        std::sort(r.begin(), r.end());
        return r;
    }();
    return table;
}

} // namespace

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void AppendUtf8FromCp437(std::string& out, std::string_view cp437) {
    for (const char ch : cp437) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 32 && b < 127)
            out.push_back(ch);
        else
            AppendUtf8(out, kCp437[b]);
    }
}

std::string Cp437ToUtf8(std::string_view cp437) {
    std::string out;
    out.reserve(cp437.size());
    AppendUtf8FromCp437(out, cp437);
    return out;
}

int Cp437FromCodePoint(char32_t c) {
    if (c < 128) return static_cast<int>(c);
    if (c > 0xFFFF) return -1;
    const Reverse& table = ReverseTable();
    const auto at = std::lower_bound(table.begin(), table.end(),
                                     std::pair<char16_t, unsigned char>{char16_t(c), 0});
    if (at == table.end() || at->first != c) return -1;
    return at->second;
}

bool DecodeUtf8(std::string_view text, std::size_t& pos, char32_t& c) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        c = lead;
        ++pos;
        return true;
    }
    std::size_t length = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, min = 0x10000;
    } else {
        ++pos;
        return false;
    }
    if (text.size() - pos < length) {
        ++pos;
        return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[pos + k]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return false;
        }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return false;
    }
    pos += length;
    return true;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t pos = 0;
    char32_t c = 0;
    while (pos < text.size()) {
        // Eight ASCII bytes at a time, the common case.
        while (text.size() - pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + pos, 8);
            if (word & 0x8080808080808080ULL) break;
            pos += 8;
        }
        if (pos == text.size()) break;
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        if (!DecodeUtf8(text, pos, c)) return false;
    }
    return true;
}

std::string Utf8ToCp437(std::string_view utf8, int& replaced) {
    std::string out;
    AppendCp437FromUtf8(out, utf8, replaced);
    return out;
}

void AppendCp437FromUtf8(std::string& out, std::string_view utf8, int& replaced) {
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        if (static_cast<unsigned char>(utf8[pos]) < 0x80) {
            const std::size_t run = pos;
            while (pos < utf8.size() && static_cast<unsigned char>(utf8[pos]) < 0x80)
                ++pos;
            out.append(utf8.data() + run, pos - run);
            continue;
        }
        char32_t c = 0;
        const int b = DecodeUtf8(utf8, pos, c) ? Cp437FromCodePoint(c) : -1;
        if (b < 0) {
            out.push_back('?');
            ++replaced;
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
}

std::string Latin1ToUtf8(std::string_view latin1, bool windows1252) {
    // clang-format off
    // Windows-1252's characters at 0x80-0x9F (0 where it has none, kept as the C1 code).
    static constexpr char16_t kWindows1252[32] = {
        0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
        0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
    };
    // clang-format on
    std::string out;
    out.reserve(latin1.size());
    for (const char ch : latin1) {
        const auto b = static_cast<unsigned char>(ch);
        char32_t c = b;
        if (windows1252 && b >= 0x80 && b < 0xA0 && kWindows1252[b - 0x80])
            c = kWindows1252[b - 0x80];
        AppendUtf8(out, c);
    }
    return out;
}

unsigned char Cp437Lower(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + ('a' - 'A'));
    switch (c) {
    case 0x80:
        return 0x87; // C cedilla
    case 0x8E:
        return 0x84; // A diaeresis
    case 0x8F:
        return 0x86; // A ring
    case 0x90:
        return 0x82; // E acute
    case 0x92:
        return 0x91; // AE
    case 0x99:
        return 0x94; // O diaeresis
    case 0x9A:
        return 0x81; // U diaeresis
    case 0xA5:
        return 0xA4; // N tilde
    default:
        return c;
    }
}

} // namespace addressbook
