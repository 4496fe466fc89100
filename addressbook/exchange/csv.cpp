// csv.cpp: the RFC 4180 row reader and field writer, for the exchange's CSV import and export
// (quoted fields, doubled quotes, line breaks inside values, comma or semicolon).
#include "exchange/csv.h"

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
    if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
    const std::size_t n = data.size();
    const char separator = options.separator;
    std::vector<std::string> row;
    std::size_t fieldsUsed = 0;
    int line = options.firstLine;
    std::size_t i = 0;
    // The text of one line is checked for UTF-8 as the reader passes its end.
    std::size_t lineStart = 0;
    auto checkText = [&](std::size_t upTo) {
        const bool ok = !options.checkUtf8 || IsValidUtf8(data.substr(lineStart, upTo - lineStart));
        lineStart = upTo;
        return ok;
    };
    auto field = [&]() -> std::string& {
        if (fieldsUsed == row.size()) row.emplace_back();
        std::string& f = row[fieldsUsed++];
        f.clear();
        return f;
    };
    auto endRow = [&](int rowLine) {
        row.resize(fieldsUsed);
        if (!(fieldsUsed == 1 && row[0].empty())) take(row, rowLine);
        fieldsUsed = 0;
    };
    while (i < n) {
        const int rowLine = line;
        for (;;) { // one field
            std::string& f = field();
            if (i < n && data[i] == '"') {
                const int openLine = line;
                ++i;
                for (;;) {
                    if (i == n)
                        return Fail(error, openLine,
                                    "the quoted field begun here has no closing quote");
                    const char c = data[i];
                    if (c == '"') {
                        if (i + 1 < n && data[i + 1] == '"') {
                            f.push_back('"');
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (c == '\n') {
                        if (!checkText(i)) return Fail(error, line, "the text is not UTF-8");
                        ++line;
                    }
                    f.push_back(c);
                    ++i;
                }
                if (i < n && data[i] != separator && data[i] != '\r' && data[i] != '\n')
                    return Fail(error, line, "text after a closing quote");
            } else {
                const std::size_t start = i;
                while (i < n && data[i] != separator && data[i] != '\r' && data[i] != '\n') {
                    if (data[i] == '"')
                        return Fail(error, line, "a double quote inside an unquoted field");
                    ++i;
                }
                f.assign(data.data() + start, i - start);
            }
            if (i < n && data[i] == separator) {
                ++i;
                continue;
            }
            break;
        }
        // The row ends at CR LF, LF, a lone CR or the end of the data.
        if (i < n && data[i] == '\r') ++i;
        if (i < n && data[i] == '\n') ++i;
        if (!checkText(i)) return Fail(error, line, "the text is not UTF-8");
        ++line;
        endRow(rowLine);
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
