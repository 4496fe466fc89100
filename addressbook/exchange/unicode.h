// unicode.h: what an import does to outside text before it becomes code page 437: the
// composed normalization form, charsets other than UTF-8, and the transliteration of letters
// the code page lacks. Built on ICU; a build without it (the browser's, which has no import)
// keeps the text as it is, knows only the charsets of cp437.h and replaces what it lacks by '?'.
#pragma once

#include <string>
#include <string_view>

namespace addressbook {

// Puts UTF-8 text in Unicode normalization form C, so that a letter written as a base and a
// combining accent becomes the one accented letter.
void ToNfc(std::string& utf8);

// What the conversion of one value did.
struct Cp437Counts {
    int transliterated = 0; // characters written in Latin letters instead
    int replaced = 0;       // characters without any form, each now '?'
    int invisible = 0;      // characters that show as nothing, left out
};

// Appends the code page 437 bytes of UTF-8 text. A character the code page has is its byte.
// A word in Greek or Cyrillic with a letter the code page lacks is written in Latin letters
// whole (ICU's Greek-Latin and Cyrillic-Latin rules, then Latin-ASCII); any other character it
// lacks takes its Latin-ASCII form where it has one (ł gives l, ř r, Œ OE); the rest, and
// malformed UTF-8, become '?'. A character that shows as nothing (Unicode's default
// ignorable ones: a zero-width space or joiner, a direction mark, a soft hyphen, a variation
// selector) is left out first, and so is an accent that composes with no letter before it
// when that letter is written in Latin letters or as '?'.
void AppendCp437Transliterated(std::string& out, std::string_view utf8, Cp437Counts& counts);

// Decodes bytes in the charset named (as a vCard's CHARSET names it) into UTF-8. False when
// the charset is unknown.
bool CharsetToUtf8(std::string_view charset, std::string_view bytes, std::string& utf8);

} // namespace addressbook
