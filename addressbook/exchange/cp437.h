// cp437.h: conversion between the contact file's code page 437 bytes and UTF-8 text, for
// the exchange subcommands (vCard, CSV, query).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace addressbook {

// Appends the UTF-8 form of code page 437 bytes. Every byte has a character: bytes 1 to 31
// and 127 become the code page's symbols (a carriage return becomes U+266A), except Tab and
// line feed, which stay themselves; NUL becomes U+0000.
void AppendUtf8FromCp437(std::string& out, std::string_view cp437);
std::string Cp437ToUtf8(std::string_view cp437);

// The code page 437 byte of a Unicode character, or -1 when the code page lacks it. Accepts
// what AppendUtf8FromCp437 gives (so the two round-trip) and the plain control characters.
int Cp437FromCodePoint(char32_t c);

// Decodes one UTF-8 character at text[pos], moving pos past it. False for a malformed
// sequence (pos then moves one byte).
bool DecodeUtf8(std::string_view text, std::size_t& pos, char32_t& c);
// True when text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
void AppendUtf8(std::string& out, char32_t c);

// The code page 437 bytes of UTF-8 text; a character the code page lacks (or malformed
// UTF-8) becomes '?', and replaced counts each.
std::string Utf8ToCp437(std::string_view utf8, int& replaced);
void AppendCp437FromUtf8(std::string& out, std::string_view utf8, int& replaced);

// Latin-1 (ISO 8859-1) and Windows-1252 text as UTF-8, for cards that name such a charset.
std::string Latin1ToUtf8(std::string_view latin1, bool windows1252);

// A code page 437 byte in lower case (ASCII letters and the code page's accented pairs).
unsigned char Cp437Lower(unsigned char c);

} // namespace addressbook
