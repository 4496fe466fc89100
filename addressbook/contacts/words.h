// words.h: text looked at eight bytes at a time, for the scans of the contact file and of
// the import's input (the common bytes passed over a word at a time, the few that matter
// found in it).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace addressbook {

// The eight bytes at p as a number, the first the lowest, on any machine.
inline std::uint64_t LittleEndianWord(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// 0x80 in each byte of word that is c, 0 in the others.
inline std::uint64_t BytesEqual(std::uint64_t word, char c) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kLow = 0x7f7f7f7f7f7f7f7fULL;
    const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
    return ~(((x & kLow) + kLow) | x | kLow);
}

// Not zero when a byte of word is 0x80 or above.
inline std::uint64_t HighBytes(std::uint64_t word) {
    return word & 0x8080808080808080ULL;
}

// True when a byte of text is 0x80 or above (text beyond ASCII): eight bytes at a time.
inline bool HasHighByte(std::string_view text) {
    std::size_t at = 0;
    for (; text.size() - at >= 8; at += 8)
        if (HighBytes(LittleEndianWord(text.data() + at))) return true;
    for (; at < text.size(); ++at)
        if (static_cast<unsigned char>(text[at]) >= 0x80) return true;
    return false;
}

// How many bytes of text are c: sixteen bytes at a time into byte-wide counts, added up
// before one could pass 255 (a count as wide as std::count's took three times as long).
inline std::size_t CountOf(std::string_view text, char c) {
    constexpr std::size_t kBlock = 16, kMostBlocks = 255;
    std::size_t total = 0, at = 0;
    while (text.size() - at >= kBlock) {
        const std::size_t blocks = std::min((text.size() - at) / kBlock, kMostBlocks);
        unsigned char counts[kBlock] = {};
        for (std::size_t b = 0; b < blocks; ++b, at += kBlock)
            for (std::size_t k = 0; k < kBlock; ++k)
                counts[k] = static_cast<unsigned char>(counts[k] + (text[at + k] == c));
        for (const unsigned char n : counts)
            total += n;
    }
    for (; at < text.size(); ++at)
        total += text[at] == c;
    return total;
}

// The place in its word of the first byte a BytesEqual mask (not zero) marks.
inline std::size_t FirstMarked(std::uint64_t mask) {
    return static_cast<std::size_t>(__builtin_ctzll(mask)) / 8;
}

} // namespace addressbook
