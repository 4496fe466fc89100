// card_update.cpp: changing the mapped properties of a card in place (see card_update.h).
#include "exchange/card_update.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "contacts/words.h"
#include "exchange/cp437.h"
#include "exchange/mapping.h"
#include "exchange/vcard.h"

namespace addressbook {

namespace {

// A field's text as an escaped vCard text value.
std::string Escaped(std::string_view cp437) {
    std::string out;
    AppendEscapedText(out, Cp437ToUtf8(TrimmedField(cp437)));
    return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

// Replaces from, which must stand in text exactly once as a word (not inside another: "Ann"
// is not in "Anna"), by to; a word removed takes a blank beside it along. False, text as it
// was, when from is empty or does not stand there once.
bool ReplaceWord(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return false;
    auto wordChar = [](char c) {
        return static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c));
    };
    std::size_t found = std::string::npos;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
        const std::size_t end = at + from.size();
        if ((at > 0 && wordChar(text[at - 1])) || (end < text.size() && wordChar(text[end])))
            continue;
        if (found != std::string::npos) return false;
        found = at;
    }
    if (found == std::string::npos) return false;
    std::size_t begin = found, end = found + from.size();
    if (to.empty()) {
        if (end < text.size() && text[end] == ' ')
            ++end;
        else if (begin > 0 && text[begin - 1] == ' ')
            --begin;
    }
    text.replace(begin, end - begin, to.data(), to.size());
    return true;
}

// Whether a field of the book's and one read from a card say different things: a card holds
// no blanks around a value, while a field edited in the window may keep one before its text.
template <typename Field> bool Differs(const Field& a, const Field& b) {
    return TrimmedField(a.view()) != TrimmedField(b.view());
}

bool SameFields(const ContactRecord& a, const ContactRecord& b) {
    for (int f = 0; f < 9; ++f) {
        const auto field = static_cast<ContactField>(f);
        if (TrimmedField(FieldText(a, field)) != TrimmedField(FieldText(b, field))) return false;
    }
    return true;
}

// True when text holds "QUOTED-PRINTABLE" in any case: the reader then joins a line ending in
// '=' with the next.
bool MentionsQuotedPrintable(std::string_view text) {
    constexpr std::string_view kName = "QUOTED-PRINTABLE";
    for (std::size_t at = 0; at + kName.size() <= text.size(); ++at)
        if (StartsWithNoCase(text.substr(at), kName)) return true;
    return false;
}

// True when the reader joins a line ending in '=' to the next: the part of the line's first
// physical line before its first colon has a parameter and names quoted-printable.
bool JoinsSoftBreaks(std::string_view line) {
    const std::string_view head = line.substr(0, line.find(':'));
    return head.find(';') != std::string_view::npos && MentionsQuotedPrintable(head);
}

// What the import reads each field from: property indices in the card, or -1.
struct Sources {
    int name = -1, formatted = -1, home = -1, work = -1, address = -1, org = -1, email = -1;
};

// The same choices as ContactFromVcard makes: the first N and FN; of the phones of each kind
// (home-typed, work-typed, neither), of the ORGs and of the EMAILs the most preferred, the
// first among equals; the home-typed ADR before others, then the most preferred.
Sources SourcesOf(const Vcard& card) {
    Sources s;
    int otherPhone = -1;
    bool organization = false;
    auto rank = [&](int index) { return PrefRank(card.slots[static_cast<std::size_t>(index)]); };
    auto prefer = [&](int& best, const VcardProperty& p, int at) {
        if (best < 0 || PrefRank(p) < rank(best)) best = at;
    };
    for (std::size_t i = 0; i < card.count; ++i) {
        const VcardProperty& p = card.slots[i];
        const int at = static_cast<int>(i);
        if (p.binary) continue;
        if (p.name == "N") {
            if (s.name < 0) s.name = at;
        } else if (p.name == "FN") {
            if (s.formatted < 0) s.formatted = at;
        } else if (p.name == "TEL") {
            if (p.HasType("fax") && !p.HasType("voice")) continue;
            if (p.HasType("work"))
                prefer(s.work, p, at);
            else if (p.HasType("home"))
                prefer(s.home, p, at);
            else
                prefer(otherPhone, p, at);
        } else if (p.name == "ADR") {
            if (s.address < 0) {
                s.address = at;
                continue;
            }
            const VcardProperty& chosen = card.slots[static_cast<std::size_t>(s.address)];
            if (p.HasType("home") != chosen.HasType("home")) {
                if (p.HasType("home")) s.address = at;
            } else if (PrefRank(p) < PrefRank(chosen)) {
                s.address = at;
            }
        } else if (p.name == "ORG") {
            prefer(s.org, p, at);
        } else if (p.name == "EMAIL") {
            prefer(s.email, p, at);
        } else if (p.name == "KIND" || p.name == "X-ADDRESSBOOKSERVER-KIND") {
            const std::string_view kind = Trimmed(p.value);
            organization = EqualsNoCase(kind, "org") || EqualsNoCase(kind, "organization");
        }
    }
    if (s.home < 0) s.home = otherPhone;
    // A card of an organization without ORG names it, the employer, in FN.
    if (organization && s.org < 0) s.org = s.formatted;
    return s;
}

// The card's physical lines: where each starts (index 1 for the first line, as the reader
// counts them) and the end of the data.
std::vector<std::size_t> LineStarts(std::string_view data, std::size_t from) {
    std::vector<std::size_t> starts = {0, from};
    for (std::size_t at = from; at < data.size();) {
        const std::size_t lf = data.find('\n', at);
        if (lf == std::string_view::npos) break;
        at = lf + 1;
        starts.push_back(at);
    }
    if (starts.back() != data.size()) starts.push_back(data.size());
    return starts;
}

// One logical line of the raw card: its byte range and its text unfolded.
struct RawLine {
    std::size_t begin = 0, end = 0;
    std::string text;
    bool crlf = true;
};

RawLine RawLineAt(std::string_view data, const std::vector<std::size_t>& starts, int line) {
    RawLine raw;
    auto k = static_cast<std::size_t>(line);
    raw.begin = starts[k];
    auto physical = [&](std::size_t index) {
        std::string_view text = data.substr(starts[index], starts[index + 1] - starts[index]);
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        return text;
    };
    raw.text = std::string(physical(k));
    raw.crlf = starts[k + 1] >= 2 && data[starts[k + 1] - 2] == '\r';
    const bool qp = JoinsSoftBreaks(raw.text);
    while (k + 2 < starts.size()) {
        const std::string_view next = physical(k + 1);
        const bool soft = qp && !raw.text.empty() && raw.text.back() == '=';
        if (soft) {
            raw.text.pop_back();
            raw.text.append(next.data(), next.size());
        } else if (!next.empty() && (next[0] == ' ' || next[0] == '\t')) {
            raw.text.append(next.data() + 1, next.size() - 1);
        } else {
            break;
        }
        ++k;
    }
    raw.end = starts[k + 1];
    return raw;
}

// The part of a line before its value's colon (the first one outside quotes).
std::string_view HeadOf(std::string_view line) {
    bool quoted = false;
    for (std::size_t k = 0; k < line.size(); ++k) {
        if (line[k] == '"') quoted = !quoted;
        if (line[k] == ':' && !quoted) return line.substr(0, k);
    }
    return line;
}

// The head without the parameters that describe how the old value was encoded.
std::string PlainHead(std::string_view head) {
    std::string out;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t k = 0; k <= head.size(); ++k) {
        if (k < head.size() && head[k] == '"') quoted = !quoted;
        if (k < head.size() && (head[k] != ';' || quoted)) continue;
        const std::string_view part = head.substr(start, k - start);
        const bool drop =
            start > 0 && (StartsWithNoCase(part, "ENCODING=") ||
                          StartsWithNoCase(part, "CHARSET=") || MentionsQuotedPrintable(part));
        if (!drop) {
            if (start > 0) out.push_back(';');
            out.append(part.data(), part.size());
        }
        start = k + 1;
    }
    return out;
}

struct Edit {
    std::size_t begin = 0, end = 0; // the bytes replaced (begin == end: an insertion)
    std::string text;
};

// The content line text ("HEAD:VALUE"), folded, with the card's line end. A vCard 2.1 reader
// takes a value without CHARSET for ASCII (or its own charset): in a 2.1 card, a value beyond
// ASCII names its charset.
std::string Line(std::string_view text, bool crlf, bool v21) {
    std::string withCharset;
    if (v21 && HasHighByte(text)) {
        const std::size_t head = HeadOf(text).size();
        withCharset.append(text.substr(0, head)).append(";CHARSET=UTF-8").append(text.substr(head));
        text = withCharset;
    }
    std::string out;
    AppendFoldedLine(out, text);
    if (!crlf) {
        std::string lf;
        for (std::size_t k = 0; k < out.size(); ++k)
            if (!(out[k] == '\r' && k + 1 < out.size() && out[k + 1] == '\n')) lf.push_back(out[k]);
        out = lf;
    }
    return out;
}

} // namespace

bool RecordOfCard(std::string_view card, ContactRecord& record, bool* group,
                  std::string* original) {
    ImportNotes notes;
    int cards = 0;
    bool isGroup = false;
    VcardError problem;
    const bool ok = ReadVcards(
        card,
        [&](const Vcard& c) {
            if (++cards > 1) return;
            isGroup = IsGroupCard(c);
            if (!isGroup) record = ContactFromVcard(c, "", 0, notes);
        },
        problem);
    if (group) *group = ok && cards == 1 && isGroup;
    if (original) *original = notes.lastOriginal;
    return ok && cards == 1 && !isGroup;
}

bool UpdateCardFields(std::string_view card, const ContactRecord& record, std::string& out,
                      ContactRecord& readsAs) {
    Vcard copy;
    int cards = 0;
    VcardError problem;
    const bool ok = ReadVcards(
        card,
        [&](const Vcard& c) {
            if (++cards == 1) copy = c;
        },
        problem);
    if (!ok || cards != 1 || IsGroupCard(copy)) return false;
    copy.slots.resize(copy.count);
    ImportNotes notes;
    const ContactRecord now = ContactFromVcard(copy, "", 0, notes);
    if (SameFields(now, record)) {
        out.assign(card.data(), card.size());
        readsAs = now;
        return true;
    }
    const std::size_t bom = card.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    const std::vector<std::size_t> starts = LineStarts(card, bom);
    // The END line (the card's last: only blank lines may follow it in a file that reads as
    // one card), before which new properties go, and the line end the card uses.
    const bool crlf = card.find("\r\n") != std::string_view::npos;
    const bool v21 = copy.version == "2.1";
    std::size_t last = starts.size() - 1;
    auto physical = [&](std::size_t k) {
        return card.substr(starts[k], starts[k + 1] - starts[k]);
    };
    while (last > 1 && physical(last - 1).find_first_not_of(" \t\r\n") == std::string_view::npos)
        --last;
    std::size_t endLine = last - 1;
    while (endLine > 1 && (physical(endLine)[0] == ' ' || physical(endLine)[0] == '\t'))
        --endLine;
    const std::size_t endAt = starts[endLine];
    const Sources sources = SourcesOf(copy);
    std::vector<Edit> edits;
    bool unsafe = false; // a new line the reader would take for quoted-printable
    auto lineOf = [&](int index) {
        return RawLineAt(card, starts, copy.slots[static_cast<std::size_t>(index)].line);
    };
    // The property at index given value, its group and parameters kept; or, for no index, a
    // new one before END, newHead (its name and colon) and value.
    auto write = [&](int index, std::string_view newHead, const std::string& value) {
        if (index < 0) {
            edits.push_back(Edit{endAt, endAt, Line(std::string(newHead) + value, crlf, v21)});
            return;
        }
        const RawLine raw = lineOf(index);
        const std::string head = PlainHead(HeadOf(raw.text));
        unsafe = unsafe || MentionsQuotedPrintable(head);
        edits.push_back(Edit{raw.begin, raw.end, Line(head + ":" + value, raw.crlf, v21)});
    };
    // As write, but an empty value removes the property, or adds none.
    auto put = [&](int index, std::string_view newHead, const std::string& value) {
        if (!value.empty()) {
            write(index, newHead, value);
        } else if (index >= 0) {
            const RawLine raw = lineOf(index);
            edits.push_back(Edit{raw.begin, raw.end, ""});
        }
    };
    // Components of an old structured value, padded to count.
    auto partsOf = [&](int index, std::size_t count) {
        std::vector<std::string> parts;
        if (index >= 0)
            for (const std::string_view part :
                 SplitValue(copy.slots[static_cast<std::size_t>(index)].value, ';'))
                parts.emplace_back(part);
        // A lone backslash that ended the value would escape the semicolon after it.
        for (std::string& part : parts) {
            std::size_t slashes = 0;
            while (slashes < part.size() && part[part.size() - 1 - slashes] == '\\')
                ++slashes;
            if (slashes % 2 == 1) part.push_back('\\');
        }
        if (parts.size() < count) parts.resize(count);
        return parts;
    };
    auto join = [](const std::vector<std::string>& parts) {
        std::string value;
        for (std::size_t k = 0; k < parts.size(); ++k)
            value += (k ? ";" : "") + parts[k];
        return value;
    };
    const bool v4 = copy.version == "4.0";
    // What FN holds for a contact without a name: its employer, else its e-mail, else a phone.
    auto namelessName = [&] {
        for (const std::string_view other : {record.Employer.view(), record.Email.view(),
                                             record.HomePhone.view(), record.WorkPhone.view()})
            if (!TrimmedField(other).empty()) return Escaped(other);
        return std::string();
    };
    // FN becomes fn, or is added.
    auto putFormatted = [&](const std::string& fn) { write(sources.formatted, "FN:", fn); };

    const bool namesChanged = Differs(now.FirstName, record.FirstName) ||
                              Differs(now.MiddleInitial, record.MiddleInitial) ||
                              Differs(now.LastName, record.LastName);
    if (namesChanged) {
        std::vector<std::string> parts = partsOf(sources.name, 5);
        const std::vector<std::string> oldParts = parts;
        // A part whose field the book left as it was keeps the card's own text: the book may
        // hold it only transliterated or cut short (a middle name as its initial). Unless the
        // card's name came from FN, with N blank.
        const bool named =
            std::any_of(parts.begin(), parts.begin() + 3, [](const std::string& part) {
                return part.find_first_not_of(' ') != std::string::npos;
            });
        if (!named || Differs(now.LastName, record.LastName))
            parts[0] = Escaped(record.LastName.view());
        if (!named || Differs(now.FirstName, record.FirstName))
            parts[1] = Escaped(record.FirstName.view());
        if (!named || Differs(now.MiddleInitial, record.MiddleInitial))
            parts[2] = Escaped(record.MiddleInitial.view());
        write(sources.name, "N:", join(parts));
        // The formatted name: the card's own, each changed part of the name replaced where it
        // stands in it (its order, title and the like kept), when each stands there once as a
        // word; else made from the new N's given, additional and family names.
        std::string fn;
        bool replaced = named && sources.formatted >= 0;
        if (replaced) {
            std::string text =
                UnescapeText(copy.slots[static_cast<std::size_t>(sources.formatted)].value);
            for (std::size_t k = 0; k < 3 && replaced; ++k) {
                if (parts[k] == oldParts[k]) continue;
                replaced = ReplaceWord(text, UnescapeText(Trimmed(oldParts[k])),
                                       UnescapeText(Trimmed(parts[k])));
            }
            if (replaced && Trimmed(text).empty()) replaced = false;
            if (replaced) AppendEscapedText(fn, text);
        }
        if (!replaced) {
            for (const std::size_t k : {1, 2, 0}) {
                if (parts[k].find_first_not_of(' ') == std::string::npos) continue;
                if (!fn.empty()) fn.push_back(' ');
                fn += parts[k];
            }
        }
        if (fn.empty()) fn = namelessName();
        if (!fn.empty() || sources.formatted >= 0) putFormatted(fn);
    }
    auto phone = [&](int index, std::string_view field, std::string_view newHead) {
        std::string value = Escaped(field);
        if (index >= 0 && !value.empty()) {
            const VcardProperty& p = copy.slots[static_cast<std::size_t>(index)];
            const std::string_view type = p.Param("VALUE");
            const bool uri = StartsWithNoCase(type, "uri") || (type.empty() && v4);
            if (uri && StartsWithNoCase(p.value, "tel:")) value = "tel:" + value;
        }
        put(index, newHead, value);
    };
    if (Differs(now.HomePhone, record.HomePhone))
        phone(sources.home, record.HomePhone.view(),
              v4    ? "TEL;VALUE=text;TYPE=home:"
              : v21 ? "TEL;HOME:"
                    : "TEL;TYPE=HOME:");
    if (Differs(now.WorkPhone, record.WorkPhone))
        phone(sources.work, record.WorkPhone.view(),
              v4    ? "TEL;VALUE=text;TYPE=work:"
              : v21 ? "TEL;WORK:"
                    : "TEL;TYPE=WORK:");
    if (Differs(now.AddressLine1, record.AddressLine1) ||
        Differs(now.AddressLine2, record.AddressLine2)) {
        // post office box; extended; street; locality; region; postal code; country: the
        // first line is the street, the second the locality.
        std::vector<std::string> parts = partsOf(sources.address, 7);
        if (Differs(now.AddressLine1, record.AddressLine1)) {
            parts[0].clear();
            parts[1].clear();
            parts[2] = Escaped(record.AddressLine1.view());
        }
        if (Differs(now.AddressLine2, record.AddressLine2)) {
            parts[3] = Escaped(record.AddressLine2.view());
            for (std::size_t k = 4; k < parts.size(); ++k)
                parts[k].clear();
        }
        const bool blank = TrimmedField(record.AddressLine1.view()).empty() &&
                           TrimmedField(record.AddressLine2.view()).empty();
        put(sources.address,
            v4    ? "ADR;TYPE=home:"
            : v21 ? "ADR;HOME:"
                  : "ADR;TYPE=HOME:",
            blank ? std::string() : join(parts));
    }
    // (An organization's FN that names it stays when the employer is emptied: a card keeps
    // its FN, and the one left would read as the employer still, so the edit is refused.)
    if (Differs(now.Employer, record.Employer) &&
        !(sources.org >= 0 && sources.org == sources.formatted &&
          TrimmedField(record.Employer.view()).empty()))
        put(sources.org, "ORG:", Escaped(record.Employer.view()));
    if (Differs(now.Email, record.Email))
        put(sources.email,
            v4    ? "EMAIL:"
            : v21 ? "EMAIL;INTERNET:"
                  : "EMAIL;TYPE=INTERNET:",
            Escaped(record.Email.view()));

    if (unsafe) return false;
    auto apply = [&] {
        // Replacements in the card's order; insertions (all at END:VCARD) after them, in turn.
        std::stable_sort(edits.begin(), edits.end(),
                         [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
        out.clear();
        out.reserve(card.size() + 256);
        std::size_t at = 0;
        for (const Edit& e : edits) {
            if (e.begin < at) continue; // the same line twice (cannot happen: one field each)
            out.append(card.data() + at, e.begin - at);
            out += e.text;
            at = e.end;
        }
        out.append(card.data() + at, card.size() - at);
        return RecordOfCard(out, readsAs);
    };
    if (!apply()) return false;
    // A card without a name shows its employer, e-mail or phone in FN. When the field it
    // showed changed, the old text would now read as a name: FN follows the contact instead.
    const auto blank = [](std::string_view field) { return Trimmed(field).empty(); };
    if (!namesChanged && blank(record.FirstName.view()) && blank(record.MiddleInitial.view()) &&
        blank(record.LastName.view()) &&
        !(blank(readsAs.FirstName.view()) && blank(readsAs.MiddleInitial.view()) &&
          blank(readsAs.LastName.view()))) {
        putFormatted(namelessName());
        if (unsafe || !apply()) return false;
    }
    // The new card must read as record: each field as given, but for one emptied, which may
    // show another property of the card in its place. (A card whose raw lines defeat the
    // rewrite, a bare carriage return at a fold, say, is left as it was.)
    for (int f = 0; f < 9; ++f) {
        const auto field = static_cast<ContactField>(f);
        const std::string_view want = FieldText(record, field);
        if (TrimmedField(FieldText(readsAs, field)) == TrimmedField(want)) continue;
        if (TrimmedField(FieldText(now, field)) == TrimmedField(want) || !Trimmed(want).empty())
            return false;
    }
    return true;
}

} // namespace addressbook
