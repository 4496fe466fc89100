// csv.cpp: the RFC 4180 row reader and field writer, for the exchange's CSV import and export
// (quoted fields, doubled quotes, line breaks inside values, comma or semicolon).
#include "exchange/csv.h"

#include <cstring>
#include <deque>

#include "contacts/words.h"
#include "exchange/cp437.h"

namespace addressbook {

namespace {

bool Fail(CsvError& error, int line, std::string what) {
    error.line = line;
    error.what = std::move(what);
    return false;
}

} // namespace

bool ReadCsvRows(std::string_view data,
                 const std::function<void(const std::vector<std::string>&, int)>& take,
                 CsvError& error) {
    return ReadCsvRows(data, take, error, CsvOptions{});
}

char CsvSeparatorOf(std::string_view headerLine) {
    int commas = 0, semicolons = 0, tabs = 0;
    bool quoted = false;
    for (const char c : headerLine) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        commas += c == ',';
        semicolons += c == ';';
        tabs += c == '\t';
    }
    if (commas == 0 && semicolons > 0) return ';';
    if (commas == 0 && tabs > 0) return '\t';
    return ',';
}

bool ReadCsvRows(std::string_view data,
                 const std::function<void(const std::vector<std::string>&, int)>& take,
                 CsvError& error, const CsvOptions& options) {
    std::vector<std::string> row;
    return ReadCsvRowViews(
        data,
        [&](const std::vector<std::string_view>& fields, int line) {
            row.resize(fields.size());
            for (std::size_t k = 0; k < fields.size(); ++k)
                row[k].assign(fields[k].data(), fields[k].size());
            take(row, line);
        },
        error, options);
}

bool ReadCsvRowViews(std::string_view data,
                     const std::function<void(const std::vector<std::string_view>&, int)>& take,
                     CsvError& error, const CsvOptions& options) {
    if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
    const char* const p = data.data();
    const std::size_t n = data.size();
    const char separator = options.separator;
    // The bytes an unquoted field stops at: its end, or a quote, which is a fault there
    // (unless it is the separator).
    bool stops[256] = {};
    for (const char c : {'"', '\r', '\n', separator})
        stops[static_cast<unsigned char>(c)] = true;
    std::vector<std::string_view> row;
    // The text of a quoted field with a doubled quote in it, one for each field number: a
    // deque, whose elements stay where they are as it grows.
    std::deque<std::string> unescaped;
    int line = options.firstLine;
    std::size_t i = 0;
    // The text of one line is checked for UTF-8 as the reader passes its end.
    std::size_t lineStart = 0;
    auto checkText = [&](std::size_t upTo) {
        const bool ok = !options.checkUtf8 || IsValidUtf8(data.substr(lineStart, upTo - lineStart));
        lineStart = upTo;
        return ok;
    };
    while (i < n) {
        const int rowLine = line;
        row.clear();
        for (;;) { // one field
            if (i < n && p[i] == '"') {
                const int openLine = line;
                std::size_t start = ++i;
                std::string* text = nullptr; // once a doubled quote is met
                for (;;) {
                    // To the next quote, counting the line feeds on the way.
                    const void* quote = std::memchr(p + i, '"', n - i);
                    const std::size_t end =
                        quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - p) : n;
                    while (const void* lf = std::memchr(p + i, '\n', end - i)) {
                        const auto at = static_cast<std::size_t>(static_cast<const char*>(lf) - p);
                        if (!checkText(at)) return Fail(error, line, "the text is not UTF-8");
                        ++line;
                        i = at + 1;
                    }
                    i = end;
                    if (i == n)
                        return Fail(error, openLine,
                                    "the quoted field begun here has no closing quote");
                    if (i + 1 < n && p[i + 1] == '"') {
                        if (!text) {
                            while (unescaped.size() <= row.size())
                                unescaped.emplace_back();
                            text = &unescaped[row.size()];
                            text->clear();
                        }
                        text->append(p + start, i + 1 - start); // with one of the two quotes
                        i += 2;
                        start = i;
                        continue;
                    }
                    break;
                }
                if (text) {
                    text->append(p + start, i - start);
                    row.emplace_back(*text);
                } else {
                    row.emplace_back(p + start, i - start);
                }
                ++i;
                if (i < n && p[i] != separator && p[i] != '\r' && p[i] != '\n')
                    return Fail(error, line, "text after a closing quote");
            } else {
                const std::size_t start = i;
                // To the first byte that stops it, eight bytes at a time while they last.
                for (; n - i >= 8; i += 8) {
                    const std::uint64_t word = LittleEndianWord(p + i);
                    const std::uint64_t found = BytesEqual(word, '"') | BytesEqual(word, '\r') |
                                                BytesEqual(word, '\n') |
                                                BytesEqual(word, separator);
                    if (found != 0) {
                        i += FirstMarked(found);
                        break;
                    }
                }
                while (i < n && !stops[static_cast<unsigned char>(p[i])])
                    ++i;
                if (i < n && p[i] == '"' && separator != '"')
                    return Fail(error, line, "a double quote inside an unquoted field");
                row.emplace_back(p + start, i - start);
            }
            if (i < n && p[i] == separator) {
                ++i;
                continue;
            }
            break;
        }
        // The row ends at CR LF, LF, a lone CR or the end of the data.
        if (i < n && p[i] == '\r') ++i;
        if (i < n && p[i] == '\n') ++i;
        if (!checkText(i)) return Fail(error, line, "the text is not UTF-8");
        ++line;
        // An empty line is no row.
        if (!(row.size() == 1 && row[0].empty())) take(row, rowLine);
    }
    return true;
}

void AppendCsvField(std::string& out, std::string_view text) {
    bool quote = !text.empty() && (text.front() == ' ' || text.back() == ' ');
    for (std::size_t i = 0; i < text.size() && !quote; ++i) {
        const char c = text[i];
        quote = c == ',' || c == '"' || c == '\r' || c == '\n';
    }
    if (!quote) {
        out.append(text.data(), text.size());
        return;
    }
    out.push_back('"');
    for (const char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

} // namespace addressbook
