// code_page_437_tests.cpp: the one code page 437 table (code_page_437.h): its characters,
// the way back from a character, UTF-8 text from bytes, and the browser page's copy of the
// table (display/browser/page.js and the browser tests' support.mjs) checked against it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "code_page_437.h"

namespace {

std::string ReadSource(const std::string& relative) {
    std::ifstream in(std::string(PANELKIT_TEST_SOURCE_DIR) + "/../" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The code points of UTF-8 text (the sources are UTF-8; an invalid byte fails the test).
std::vector<char32_t> CodePoints(const std::string& utf8) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(c);
        i += length;
    }
    return out;
}

// The characters of a JavaScript constant made of single-quoted string literals joined by +
// ("const NAME =\n  '...' +\n  '...\u00A0';"), with its \uXXXX escapes decoded.
std::vector<char32_t> JavaScriptStringConstant(const std::string& source, const std::string& name) {
    const std::size_t start = source.find("const " + name + " =");
    if (start == std::string::npos) return {};
    const std::size_t end = source.find(';', start);
    std::string text;
    bool inString = false;
    for (std::size_t i = start; i < end; ++i) {
        const char c = source[i];
        if (c == '\'') {
            inString = !inString;
        } else if (inString && c == '\\' && source[i + 1] == 'u') {
            std::string utf8;
            display::AppendUtf8(utf8, std::stoul(source.substr(i + 2, 4), nullptr, 16));
            text += utf8;
            i += 5;
        } else if (inString) {
            text += c;
        }
    }
    return CodePoints(text);
}

std::string Hex(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}

// ---- The table --------------------------------------------------------------------------------
TEST(CodePage437, KnownCharactersOfTheTable) {
    struct Case {
        unsigned char byte;
        char32_t character;
    };
    const Case cases[] = {
        // byte  character
        {0x00, 0x0000}, {0x01, 0x263A}, {0x09, 0x0009}, {0x0A, 0x000A}, {0x0D, 0x266A},
        {0x1B, 0x2190}, {0x20, 0x0020}, {0x41, 0x0041}, {0x7E, 0x007E}, {0x7F, 0x2302},
        {0x80, 0x00C7}, {0x89, 0x00EB}, {0x9E, 0x20A7}, {0xB0, 0x2591}, {0xDB, 0x2588},
        {0xE1, 0x00DF}, {0xE6, 0x00B5}, {0xFE, 0x25A0}, {0xFF, 0x00A0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(display::CharacterOfCp437(c.byte)), Hex(c.character)) << int(c.byte);
}

TEST(CodePage437, EveryByteComesBackFromItsCharacter) {
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        EXPECT_EQ(display::Cp437FromCharacter(display::CharacterOfCp437(byte)), b) << b;
    }
    // The plain control characters are their own bytes too; characters the page lacks are -1.
    EXPECT_EQ(display::Cp437FromCharacter(0x0D), 0x0D);
    EXPECT_EQ(display::Cp437FromCharacter(0x1B), 0x1B);
    for (const char32_t lacking : {0x20AC, 0x00C0, 0x0152, 0xFFFD, 0x1F600, 0x10FFFF})
        EXPECT_EQ(display::Cp437FromCharacter(lacking), -1) << Hex(lacking);
}

TEST(CodePage437, BytesAsUtf8Text) {
    struct Case {
        std::string bytes;
        std::string utf8;
    };
    const Case cases[] = {
        // bytes                   UTF-8
        {"", ""},
        {"Name:\tAda", "Name:\tAda"},
        {"Zo\x89", "Zo\xC3\xAB"},
        {"\x82t\xe9", "\xC3\xA9t\xCE\x98"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\x01\x1b[31m", "\xE2\x98\xBA\xE2\x86\x90[31m"}, // no escape reaches a terminal
        {"\x7f\xff", "\xE2\x8C\x82\xC2\xA0"},
        {"\xdb\xb0", "\xE2\x96\x88\xE2\x96\x91"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(display::Utf8FromCp437(c.bytes), c.utf8) << c.bytes;
}

// ---- The browser page's copies ------------------------------------------------------------------
// The page maps typed characters and console bytes with its own string of the characters
// of codes 128 to 255; it must be this table's.
TEST(CodePage437, BrowserPageTablesAreTheOneTable) {
    struct Copy {
        const char* file;
        const char* constant;
    };
    for (const Copy copy : {Copy{"display/browser/page.js", "cp437High"},
                            Copy{"tests/browser/support.mjs", "kCp437High"}}) {
        const std::string source = ReadSource(copy.file);
        ASSERT_FALSE(source.empty()) << copy.file;
        const std::vector<char32_t> high = JavaScriptStringConstant(source, copy.constant);
        ASSERT_EQ(high.size(), 128u) << copy.file << ": " << copy.constant;
        for (int i = 0; i < 128; ++i)
            EXPECT_EQ(Hex(high[i]),
                      Hex(display::CharacterOfCp437(static_cast<unsigned char>(128 + i))))
                << copy.file << ": code " << 128 + i;
    }
}

} // namespace
