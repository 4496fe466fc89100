// vcard.cpp: the vCard reader (logical lines from folded ones, the property line grammar,
// value decoding, cards) and the writer's escaping and folding.
#include "exchange/vcard.h"

#include <algorithm>

#include "exchange/cp437.h"
#include "exchange/unicode.h"

namespace addressbook {

namespace {

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ToUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = Upper(c);
    return out;
}

// Gives out the text in capitals, reusing its memory.
void AssignUpper(std::string& out, std::string_view text) {
    out.assign(text.data(), text.size());
    for (char& c : out)
        c = Upper(c);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// A short, printable quote of a line for a message.
std::string Excerpt(std::string_view line) {
    std::string out;
    for (const char c : line.substr(0, 30)) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(b >= 32 && b < 127 ? c : '.');
    }
    if (line.size() > 30) out += "...";
    return out;
}

bool Fail(VcardError& error, int line, std::string what) {
    error.line = line;
    error.what = std::move(what);
    return false;
}

// True when the part of a line before its first colon names quoted-printable, whose soft
// line breaks (a final '=') join the next line as it is.
bool NamesQuotedPrintable(std::string_view line) {
    const std::string_view head = line.substr(0, line.find(':'));
    constexpr std::string_view kName = "QUOTED-PRINTABLE";
    if (head.find(';') == std::string_view::npos || head.size() < kName.size()) return false;
    for (std::size_t at = 0; at + kName.size() <= head.size(); ++at)
        if (Upper(head[at]) == 'Q' && EqualsNoCase(head.substr(at, kName.size()), kName))
            return true;
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Upper(c);
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool DecodeQuotedPrintable(std::string_view in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '=') {
            out.push_back(in[i]);
            continue;
        }
        if (i + 1 == in.size()) break; // a soft break with no line after it
        const int hi = HexDigit(in[i + 1]);
        const int lo = i + 2 < in.size() ? HexDigit(in[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

// Splits the part before the colon into the name and the parameters. False on a bad name.
bool ParseHead(std::string_view head, VcardProperty& property) {
    std::size_t i = 0;
    const std::size_t n = head.size();
    auto segmentEnd = [&](std::size_t from) {
        bool quoted = false;
        for (std::size_t k = from; k < n; ++k) {
            if (head[k] == '"') quoted = !quoted;
            if (head[k] == ';' && !quoted) return k;
        }
        return n;
    };
    std::size_t end = head.find(';') == std::string_view::npos ? n : segmentEnd(0);
    std::string_view name = head.substr(0, end);
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos)
        name.remove_prefix(dot + 1); // the group
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsNameChar)) return false;
    AssignUpper(property.name, name);
    property.params.clear();
    i = end;
    while (i < n) {
        ++i; // the semicolon
        end = segmentEnd(i);
        const std::string_view segment = Trim(head.substr(i, end - i));
        i = end;
        if (segment.empty()) continue;
        VcardParameter param;
        const std::size_t eq = segment.find('=');
        if (eq == std::string_view::npos) {
            // Version 2.1 names types and encodings bare.
            param.value = std::string(segment);
            const std::string upper = ToUpper(segment);
            const bool isEncoding = upper == "QUOTED-PRINTABLE" || upper == "BASE64" ||
                                    upper == "8BIT" || upper == "7BIT" || upper == "B";
            param.name = isEncoding ? "ENCODING" : "TYPE";
        } else {
            param.name = ToUpper(Trim(segment.substr(0, eq)));
            std::string_view value = Trim(segment.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"' &&
                value.find('"', 1) == value.size() - 1)
                value = value.substr(1, value.size() - 2);
            param.value = std::string(value);
        }
        property.params.push_back(std::move(param));
    }
    return true;
}

// Decodes the value by its ENCODING and CHARSET into UTF-8. False with a message on an
// unknown encoding or charset, bad quoted-printable, or text that is not UTF-8.
bool DecodeValue(std::string_view raw, VcardProperty& property, std::string& scratch,
                 std::string& problem, VcardReadState& state, int line) {
    const std::string encoding =
        property.params.empty() ? std::string() : ToUpper(property.Param("ENCODING"));
    property.binary = false;
    std::string_view bytes = raw;
    if (encoding.empty() || encoding == "8BIT" || encoding == "7BIT") {
    } else if (encoding == "QUOTED-PRINTABLE") {
        if (!DecodeQuotedPrintable(raw, scratch)) {
            problem = "bad quoted-printable text";
            return false;
        }
        bytes = scratch;
    } else if (encoding == "B" || encoding == "BASE64") {
        property.binary = true;
        property.value.assign(raw.data(), raw.size());
        return true;
    } else {
        problem = "unknown encoding \"" + Excerpt(encoding) + "\"";
        return false;
    }
    const std::string charset =
        property.params.empty() ? std::string() : ToUpper(property.Param("CHARSET"));
    if (charset.empty() || charset == "UTF-8" || charset == "US-ASCII" || charset == "ASCII") {
        if (IsValidUtf8(bytes)) {
            property.value.assign(bytes.data(), bytes.size());
            if (!state.sawUtf8)
                for (const char c : bytes)
                    if (static_cast<unsigned char>(c) >= 0x80) {
                        state.sawUtf8 = true;
                        break;
                    }
        } else if (charset.empty() && !state.sawUtf8) {
            property.value = Latin1ToUtf8(bytes, true);
            if (state.fallbackLine == 0) state.fallbackLine = line;
        } else {
            problem = charset.empty() ? "the text is not UTF-8, and lines before it were"
                                      : "the text is not UTF-8 (a CHARSET parameter names any "
                                        "other)";
            return false;
        }
    } else if (!CharsetToUtf8(charset, bytes, property.value)) {
        problem = "unknown charset \"" + Excerpt(charset) + "\"";
        return false;
    }
    return true;
}

} // namespace

bool VcardProperty::HasType(std::string_view type) const {
    for (const VcardParameter& p : params) {
        const std::string_view paramName = p.name;
        if (paramName == "PREF" && EqualsNoCase(type, "pref")) return true;
        if (paramName != "TYPE") continue;
        std::string_view rest = p.value;
        for (;;) {
            const std::size_t comma = rest.find(',');
            std::string_view item = Trim(rest.substr(0, comma));
            if (item.size() >= 2 && item.front() == '"' && item.back() == '"')
                item = item.substr(1, item.size() - 2);
            if (EqualsNoCase(item, type)) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

std::string_view VcardProperty::Param(std::string_view paramName) const {
    for (const VcardParameter& p : params)
        if (std::string_view(p.name) == paramName) return p.value;
    return {};
}

bool ReadVcards(std::string_view data, const std::function<void(const Vcard&)>& take,
                VcardError& error) {
    VcardReadState state;
    return ReadVcards(data, take, error, state);
}

bool ReadVcards(std::string_view data, const std::function<void(const Vcard&)>& take,
                VcardError& error, VcardReadState& state) {
    if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
    const std::size_t n = data.size();
    std::size_t pos = 0;
    int lineNo = state.firstLine - 1;
    // The next physical line, without its CR LF or LF.
    auto physicalAt = [&](std::size_t at, std::size_t& next) {
        const std::size_t lf = data.find('\n', at);
        std::size_t end = lf == std::string_view::npos ? n : lf;
        next = lf == std::string_view::npos ? n : lf + 1;
        if (end > at && data[end - 1] == '\r') --end;
        return data.substr(at, end - at);
    };

    Vcard card;
    bool inCard = false;
    std::size_t cardStart = 0;
    std::string joined, decoded;
    // Each line is read into the card's next free slot, which becomes the card's when the
    // line is one of its properties.
    auto nextSlot = [&]() -> VcardProperty& {
        if (card.count == card.slots.size()) card.slots.emplace_back();
        return card.slots[card.count++];
    };
    auto dropSlot = [&] { --card.count; };
    std::string problem;
    while (pos < n) {
        std::size_t next = 0;
        std::string_view line = physicalAt(pos, next);
        const int startLine = ++lineNo;
        pos = next;
        if (Trim(line).empty()) continue;
        if (line[0] == ' ' || line[0] == '\t')
            return Fail(error, startLine, "a folded line continues no property");
        // Unfold: a line that starts with a blank or tab continues the one before; in
        // quoted-printable a final '=' joins the next line whole.
        const bool qp = NamesQuotedPrintable(line);
        bool isJoined = false;
        while (pos < n) {
            // Only the next line's first byte tells whether it continues this one.
            const std::string_view current = isJoined ? std::string_view(joined) : line;
            const bool softBreak = qp && !current.empty() && current.back() == '=';
            if (!softBreak && data[pos] != ' ' && data[pos] != '\t') break;
            const std::string_view following = physicalAt(pos, next);
            if (!softBreak && following.empty()) break;
            if (!isJoined) {
                joined.assign(line.data(), line.size());
                isJoined = true;
            }
            if (softBreak) {
                joined.pop_back();
                joined.append(following.data(), following.size());
            } else {
                joined.append(following.data() + 1, following.size() - 1);
            }
            pos = next;
            ++lineNo;
            if (inCard && pos - cardStart > kMaxCardBytes)
                return Fail(error, lineNo,
                            "the card begun on line " + std::to_string(card.line) +
                                " is larger than " + std::to_string(kMaxCardBytes >> 20) + " MB");
        }
        if (isJoined) line = joined;
        if (inCard && pos - cardStart > kMaxCardBytes)
            return Fail(error, lineNo,
                        "the card begun on line " + std::to_string(card.line) + " is larger than " +
                            std::to_string(kMaxCardBytes >> 20) + " MB");

        // name *(";" param) ":" value, with quotes allowed in parameter values.
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            line.substr(0, colon).find('"') != std::string_view::npos) {
            // A quoted parameter value may hold a colon: the first one outside quotes counts.
            colon = std::string_view::npos;
            bool quoted = false;
            for (std::size_t k = 0; k < line.size(); ++k) {
                if (line[k] == '"') quoted = !quoted;
                if (line[k] == ':' && !quoted) {
                    colon = k;
                    break;
                }
            }
        }
        if (colon == std::string_view::npos)
            return Fail(error, startLine,
                        "no colon in \"" + Excerpt(line) + "\" (a broken fold or not a vCard)");
        VcardProperty& property = nextSlot();
        if (!ParseHead(line.substr(0, colon), property))
            return Fail(error, startLine, "bad property name in \"" + Excerpt(line) + "\"");
        enum class Kind { Begin, End, Version, Property };
        const std::string_view name = property.name;
        const Kind kind = name == "BEGIN"     ? Kind::Begin
                          : name == "END"     ? Kind::End
                          : name == "VERSION" ? Kind::Version
                                              : Kind::Property;
        if (kind != Kind::Property || !inCard) dropSlot(); // not the card's: its slot goes back
        const std::string_view raw = line.substr(colon + 1);

        if (kind == Kind::Begin) {
            if (!EqualsNoCase(Trim(raw), "VCARD"))
                return Fail(error, startLine, "BEGIN:" + Excerpt(raw) + " is not a vCard");
            if (inCard)
                return Fail(error, startLine,
                            "BEGIN:VCARD inside the card begun on line " +
                                std::to_string(card.line));
            inCard = true;
            cardStart = pos;
            card.line = startLine;
            card.version.clear();
            card.count = 0;
            continue;
        }
        if (!inCard) {
            return Fail(error, startLine,
                        kind == Kind::End ? "END without BEGIN:VCARD"
                                          : "\"" + Excerpt(line) + "\" outside a card");
        }
        if (kind == Kind::End) {
            if (!EqualsNoCase(Trim(raw), "VCARD"))
                return Fail(error, startLine, "END:" + Excerpt(raw) + " ends no vCard");
            if (card.version.empty()) card.version = "3.0";
            take(card);
            inCard = false;
            continue;
        }
        if (kind == Kind::Version) {
            const std::string_view version = Trim(raw);
            if (version != "2.1" && version != "3.0" && version != "4.0")
                return Fail(error, startLine, "unknown vCard version \"" + Excerpt(version) + "\"");
            card.version = std::string(version);
            continue;
        }
        property.line = startLine;
        if (!DecodeValue(raw, property, decoded, problem, state, startLine))
            return Fail(error, startLine, problem);
    }
    if (inCard)
        return Fail(error, lineNo,
                    "the card begun on line " + std::to_string(card.line) + " has no END:VCARD");
    return true;
}

std::vector<std::string_view> SplitValue(std::string_view value, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\') {
            ++i;
        } else if (value[i] == separator) {
            parts.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(value.substr(start));
    return parts;
}

std::string UnescapeText(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            out.push_back(c);
            continue;
        }
        const char e = value[i + 1];
        if (e == 'n' || e == 'N') {
            out.push_back('\n');
        } else if (e == '\\' || e == ',' || e == ';' || e == ':') {
            out.push_back(e);
        } else {
            out.push_back(c); // not an escape: the backslash stays
            continue;
        }
        ++i;
    }
    return out;
}

void AppendEscapedText(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '\\':
        case ',':
        case ';':
            out.push_back('\\');
            out.push_back(c);
            break;
        case '\n':
            out.append("\\n");
            break;
        default:
            out.push_back(c);
        }
    }
}

void AppendFoldedLine(std::string& out, std::string_view line) {
    std::size_t limit = 75;
    while (line.size() > limit) {
        std::size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        if (cut == 0) cut = limit; // not UTF-8 (a raw line of a card): cut where it may
        out.append(line.data(), cut);
        out.append("\r\n ");
        line.remove_prefix(cut);
        limit = 74; // after the blank
    }
    out.append(line.data(), line.size());
    out.append("\r\n");
}

} // namespace addressbook
