// cp437.cpp: UTF-8 coding and the conversions between the contact file's code page 437
// bytes (the display's table, code_page_437.h) and the UTF-8 text of cards and CSV files.
#include "exchange/cp437.h"

#include "code_page_437.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace addressbook {

void AppendUtf8(std::string& out, char32_t c) {
    display::AppendUtf8(out, c);
}

void AppendUtf8FromCp437(std::string& out, std::string_view cp437) {
    display::AppendUtf8FromCp437(out, cp437);
}

std::string Cp437ToUtf8(std::string_view cp437) {
    return display::Utf8FromCp437(cp437);
}

// Callers test for a negative result, which stands for a character that has no byte in the code
// page.
int Cp437FromCodePoint(char32_t c) {
    return display::Cp437FromCharacter(c);
}

// Needs pos < text.size(), since the lead byte is read unchecked. Success moves pos past the whole
// sequence; failure moves it by one byte only, so a caller can carry on from the next byte, and
// may leave c half built.
bool DecodeUtf8(std::string_view text, std::size_t& pos, char32_t& c) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        c = lead;
        ++pos;
        return true;
    }
    std::size_t length = 0;
    char32_t min = 0;
    // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 upwards only values beyond 0x10FFFF,
    // so they fail here along with stray continuation bytes. For E2 82 AC, c starts as 0x2,
    // becomes 0x82 and ends as 0x20AC.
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
    // The lead byte alone can't rule these out: E0 80 80 gives 0, below min 0x800, and ED A0 80
    // gives the surrogate 0xD800.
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
            // A set top bit in any of the eight bytes ends the fast loop with pos still before
            // them; the code below then steps to the exact byte.
            if (word & 0x8080808080808080ULL) break;
            pos += 8;
        }
        // The fast loop may have used up the text exactly, and text[pos] would then be out of
        // range.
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

// Adds to both out and replaced without resetting them, so one count can run over several calls.
// Malformed input costs one '?' per failed byte: a text ending in E2 82 gives two.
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
        // With windows1252 set, 0x80 becomes 0x20AC, while 0x81 has a 0 entry and stays 0x81.
        if (windows1252 && b >= 0x80 && b < 0xA0 && kWindows1252[b - 0x80])
            c = kWindows1252[b - 0x80];
        AppendUtf8(out, c);
    }
    return out;
}

// Only for code page 437 bytes. On UTF-8 it would corrupt letters: C3 80 would turn into C3 87, a
// different character.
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
