// unicode.cpp: normalization, charsets and transliteration of imported text, through ICU, so
// that what goes into the code page 437 contact file keeps as much of the text as it can.
#include "exchange/unicode.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "exchange/cp437.h"

#ifdef PANELKIT_HAVE_ICU
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/uscript.h>
#endif

namespace addressbook {

namespace {

#ifdef PANELKIT_HAVE_ICU
// True when text has no character from U+0300 on (no byte from 0xCC, which begins them in
// UTF-8): ASCII, Latin-1 and the other Latin letters before the combining accents. Each such
// character is in normalization form C whatever stands beside it, so the text is.
bool IsBeforeCombiningMarks(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0xCC) return false;
    return true;
}

// Greek and Cyrillic into Latin letters, then every Latin letter into its ASCII form; other
// scripts (Han, Arabic, ...) are left alone, to become '?'. A transliterator serves one thread
// at a time: each use takes one of those made and gives it back after. They are copies of the
// first, which is made once (making one reads the rules' tables).
class LatinTransliterators {
  public:
    static LatinTransliterators& All() {
        static LatinTransliterators all;
        return all;
    }
    // None where ICU has no such rules.
    std::unique_ptr<icu::Transliterator> Take() {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (!first_) return nullptr;
        if (spare_.empty()) return std::unique_ptr<icu::Transliterator>(first_->clone());
        std::unique_ptr<icu::Transliterator> t = std::move(spare_.back());
        spare_.pop_back();
        return t;
    }
    void GiveBack(std::unique_ptr<icu::Transliterator> t) {
        const std::lock_guard<std::mutex> hold(mutex_);
        spare_.push_back(std::move(t));
    }

  private:
    LatinTransliterators() {
        UErrorCode status = U_ZERO_ERROR;
        first_.reset(icu::Transliterator::createInstance(
            "[[:Latin:][:Greek:][:Cyrillic:][:Mn:]] Any-Latin; Latin-ASCII", UTRANS_FORWARD,
            status));
        if (U_FAILURE(status)) first_.reset();
    }
    std::mutex mutex_;
    std::unique_ptr<icu::Transliterator> first_;
    std::vector<std::unique_ptr<icu::Transliterator>> spare_;
};

bool IsGreekOrCyrillic(char32_t c) {
    if (c < 0x370) return false; // Latin and the rest before the Greek letters, without a look
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    return U_SUCCESS(status) && (script == USCRIPT_GREEK || script == USCRIPT_CYRILLIC);
}

// The Latin form of UTF-8 text, or empty when it has none.
std::string LatinForm(std::string_view utf8) {
    LatinTransliterators& all = LatinTransliterators::All();
    std::unique_ptr<icu::Transliterator> t = all.Take();
    if (!t) return {};
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    t->transliterate(text);
    all.GiveBack(std::move(t));
    std::string out;
    text.toUTF8String(out);
    return out == utf8 ? std::string() : out;
}
#else
bool IsGreekOrCyrillic(char32_t c) {
    return (c >= 0x370 && c < 0x530);
}
std::string LatinForm(std::string_view) {
    return {};
}
#endif

// True for a character that shows as nothing, a default ignorable one.
bool IsInvisible(char32_t c) {
#ifdef PANELKIT_HAVE_ICU
    return c >= 0xAD &&
           u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
#else
    return c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
           (c >= 0xE0000 && c <= 0xE0FFF);
#endif
}

// True for a combining accent (a nonspacing mark).
bool IsCombiningMark(char32_t c) {
#ifdef PANELKIT_HAVE_ICU
    return c >= 0x300 && u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK;
#else
    return c >= 0x300 && c < 0x370;
#endif
}

// The text without the characters that show as nothing, in out; how many there were (0, out
// untouched, for none).
int WithoutInvisible(std::string_view utf8, std::string& out) {
    int count = 0;
    std::size_t kept = 0; // the text before this is in out, once count > 0
    for (std::size_t pos = 0; pos < utf8.size();) {
        if (static_cast<unsigned char>(utf8[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        char32_t c = 0;
        if (!DecodeUtf8(utf8, pos, c) || !IsInvisible(c)) continue;
        if (count++ == 0) out.clear();
        out.append(utf8.data() + kept, start - kept);
        kept = pos;
    }
    if (count > 0) out.append(utf8.data() + kept, utf8.size() - kept);
    return count;
}

// Appends the code page's byte of each character of text, '?' for the rest (counted).
void AppendDirect(std::string& out, std::string_view utf8, int& replaced) {
    AppendCp437FromUtf8(out, utf8, replaced);
}

} // namespace

void ToNfc(std::string& utf8) {
#ifdef PANELKIT_HAVE_ICU
    if (IsBeforeCombiningMarks(utf8)) return;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    if (nfc->isNormalized(text, status) && U_SUCCESS(status)) return;
    status = U_ZERO_ERROR;
    const icu::UnicodeString normal = nfc->normalize(text, status);
    if (U_FAILURE(status)) return;
    utf8.clear();
    normal.toUTF8String(utf8);
#else
    (void)utf8;
#endif
}

void AppendCp437Transliterated(std::string& out, std::string_view utf8, Cp437Counts& counts) {
    std::string visible;
    if (const int invisible = WithoutInvisible(utf8, visible)) {
        counts.invisible += invisible;
        utf8 = visible;
    }
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        // ASCII as it is.
        const std::size_t asciiStart = pos;
        while (pos < utf8.size() && static_cast<unsigned char>(utf8[pos]) < 0x80)
            ++pos;
        out.append(utf8.data() + asciiStart, pos - asciiStart);
        if (pos == utf8.size()) break;
        // A run of other characters: as it is when the code page has them all.
        const std::size_t runStart = pos;
        bool allKnown = true, foreignScript = false;
        while (pos < utf8.size() && static_cast<unsigned char>(utf8[pos]) >= 0x80) {
            char32_t c = 0;
            const bool ok = DecodeUtf8(utf8, pos, c);
            const bool known = ok && Cp437FromCodePoint(c) >= 0;
            allKnown = allKnown && known;
            if (ok && IsGreekOrCyrillic(c)) foreignScript = true;
        }
        const std::string_view run = utf8.substr(runStart, pos - runStart);
        if (allKnown) {
            int none = 0;
            AppendDirect(out, run, none);
            continue;
        }
        if (foreignScript) {
            // A Greek or Cyrillic word in Latin letters whole, not a mix of the two.
            const std::string latin = LatinForm(run);
            if (!latin.empty()) {
                int missing = 0;
                AppendDirect(out, latin, missing);
                counts.replaced += missing;
                counts.transliterated += 1;
                continue;
            }
        }
        // Character by character: the code page's, else a Latin form, else '?'.
        for (std::size_t at = 0; at < run.size();) {
            const std::size_t start = at;
            char32_t c = 0;
            const bool ok = DecodeUtf8(run, at, c);
            const int byte = ok ? Cp437FromCodePoint(c) : -1;
            if (byte >= 0) {
                out.push_back(static_cast<char>(byte));
                continue;
            }
            if (ok && IsCombiningMark(c)) {
                // An accent that composes with no letter before it (Yoruba's ọ̀, say): the
                // letter's Latin form has none, and so does the accent.
                ++counts.transliterated;
                continue;
            }
            const std::string latin = ok ? LatinForm(run.substr(start, at - start)) : std::string();
            if (latin.empty()) {
                out.push_back('?');
                ++counts.replaced;
            } else {
                int missing = 0;
                AppendDirect(out, latin, missing);
                counts.replaced += missing;
                ++counts.transliterated;
            }
        }
    }
}

bool CharsetToUtf8(std::string_view charset, std::string_view bytes, std::string& utf8) {
    std::string name(charset);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (name == "ISO-8859-1" || name == "LATIN1" || name == "ISO8859-1") {
        utf8 = Latin1ToUtf8(bytes, false);
        return true;
    }
    if (name == "WINDOWS-1252" || name == "CP1252") {
        utf8 = Latin1ToUtf8(bytes, true);
        return true;
    }
#ifdef PANELKIT_HAVE_ICU
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status) || !converter) return false;
    icu::UnicodeString text(bytes.data(), static_cast<std::int32_t>(bytes.size()), converter,
                            status);
    ucnv_close(converter);
    if (U_FAILURE(status)) return false;
    utf8.clear();
    text.toUTF8String(utf8);
    return true;
#else
    return false;
#endif
}

} // namespace addressbook
