// visible.h: bytes written for a test's failure message, so that blanks, tabs, control
// characters and bytes past 126 can be told apart.
#pragma once

#include <string>

namespace testsupport {

// The bytes in double quotes; printable ASCII stays, every other byte (and " and \) is
// written as \xNN.
inline std::string Visible(const std::string& bytes) {
    std::string out = "\"";
    for (const unsigned char c : bytes) {
        if (c >= 32 && c < 127 && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += "0123456789abcdef"[c >> 4];
            out += "0123456789abcdef"[c & 15];
        }
    }
    return out + "\"";
}

} // namespace testsupport
