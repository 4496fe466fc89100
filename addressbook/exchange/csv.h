// csv.h: comma-separated text by RFC 4180 for the exchange subcommands: a row reader
// (quoted fields with commas, line breaks and doubled quotes) and the field writer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace addressbook {

struct CsvError {
    int line = 0;
    std::string what;
};

// Hands each row of data to take with the line it starts on (the row is reused for the next
// one). Rows end in CR LF or LF; an empty line is no row. A field that starts with a double
// quote runs to the closing quote, and "" in it is one quote. False with error set on a quote
// inside an unquoted field, text after a closing quote, a quote never closed, or text that is
// not UTF-8 (a byte-order mark at the start is passed over).
bool ReadCsvRows(std::string_view data,
                 const std::function<void(const std::vector<std::string>&, int)>& take,
                 CsvError& error);

// How ReadCsvRows reads a piece of a file: the separator, the number of the piece's first
// line, and whether its text is still to be checked for UTF-8 (a caller that checked or
// converted it already says no). A piece must begin at the start of a row.
struct CsvOptions {
    char separator = ',';
    int firstLine = 1;
    bool checkUtf8 = true;
};
bool ReadCsvRows(std::string_view data,
                 const std::function<void(const std::vector<std::string>&, int)>& take,
                 CsvError& error, const CsvOptions& options);
// The same rows as views, for a reader that copies no field it does not keep: a field is a
// view of data, or, when it holds a doubled quote, of the reader's own text of it; the views
// last until take returns.
bool ReadCsvRowViews(std::string_view data,
                     const std::function<void(const std::vector<std::string_view>&, int)>& take,
                     CsvError& error, const CsvOptions& options);

// The separator a header line uses: a semicolon (or a Tab) when it has one and no comma
// outside quotes, else a comma.
char CsvSeparatorOf(std::string_view headerLine);

// Appends a field: in double quotes, with quotes doubled, when it holds a comma, a quote, a
// CR or LF, or blanks at either end; as it is otherwise.
void AppendCsvField(std::string& out, std::string_view text);

} // namespace addressbook
