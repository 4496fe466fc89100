// conversions.cpp: the shared result text, and numbers written as text and read back.
// Widths, states, option numbers and indices travel between widgets and programs in these forms.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <panelkit/panelkit.h>

namespace panelkit {

std::string WidgetResult;

// ---- Number to text -----------------------------------------------------------------------------
namespace {

// Whole numbers up to this size are written out digit by digit; larger ones in E form.
constexpr double kLargestPlainWhole = 1e15;

// The fewest significant digits that read back as the same number: at single precision when
// the value is a single-precision number, else at double precision.
std::string ShortestDigits(double value) {
    const bool single =
        std::fabs(value) <= FLT_MAX && static_cast<double>(static_cast<float>(value)) == value;
    const int maxDigits = single ? 9 : 17;
    char buffer[64];
    for (int digits = 1; digits <= maxDigits; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
        const double back = std::strtod(buffer, nullptr);
        if (single ? static_cast<float>(back) == static_cast<float>(value) : back == value) break;
    }
    return buffer;
}

// "0.25" -> ".25", "1e+20" -> "1E+20": the leading zero is dropped, the exponent in capitals.
std::string TidyDecimal(std::string text) {
    if (text.size() > 1 && text[0] == '0' && text[1] == '.') text.erase(0, 1);
    const std::size_t e = text.find('e');
    if (e != std::string::npos) text[e] = 'E';
    return text;
}

} // namespace

std::string NumberToText(double value) {
    if (std::isnan(value)) return " NaN";
    if (std::isinf(value)) return value < 0 ? "-Inf" : " Inf";
    const bool negative = value < 0; // -0 is written as 0
    const double magnitude = std::fabs(value);
    std::string digits;
    if (magnitude == std::floor(magnitude) && magnitude < kLargestPlainWhole) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.0f", magnitude);
        digits = buffer;
    } else {
        digits = TidyDecimal(ShortestDigits(magnitude));
    }
    return (negative ? "-" : " ") + digits;
}

// ---- Text to number -----------------------------------------------------------------------------
namespace {

constexpr int kEndOfText = -1;
constexpr long long kExponentLimit = 1000000; // far past any double; keeps the sums small
constexpr std::size_t kSignificantDigits = 40;

// Walks the text skipping blanks, tabs, LF and CR wherever they stand, letters as capitals.
class NumberReader {
  public:
    explicit NumberReader(std::string_view text) : text_(text) { SkipIgnored(); }

    int Peek() const {
        if (position_ >= text_.size()) return kEndOfText;
        const unsigned char c = static_cast<unsigned char>(text_[position_]);
        return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    }
    void Advance() {
        ++position_;
        SkipIgnored();
    }
    std::size_t Position() const { return position_; }
    void Rewind(std::size_t position) { position_ = position; }

  private:
    void SkipIgnored() {
        while (position_ < text_.size()) {
            const char c = text_[position_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++position_;
        }
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

long long SaturatingAdd(long long a, long long b) {
    const long long sum = a + b; // both stay within a few times kExponentLimit plus the length
    if (sum > kExponentLimit) return kExponentLimit;
    if (sum < -kExponentLimit) return -kExponentLimit;
    return sum;
}

int DigitValue(int c, int base) {
    int value = 99;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// &H hexadecimal, &O or & octal; the reader stands after the '&'.
double ReadRadixNumber(NumberReader& reader) {
    int base = 8;
    if (reader.Peek() == 'H') {
        base = 16;
        reader.Advance();
    } else if (reader.Peek() == 'O') {
        reader.Advance();
    }
    double value = 0; // grows to infinity at worst, never wraps
    for (int digit; (digit = DigitValue(reader.Peek(), base)) >= 0; reader.Advance())
        value = value * base + digit;
    return value;
}

// Sign, digits with an optional point, optional E or D exponent.
double ReadDecimalNumber(NumberReader& reader) {
    bool negative = false;
    if (reader.Peek() == '+' || reader.Peek() == '-') {
        negative = reader.Peek() == '-';
        reader.Advance();
    }
    std::string significant; // without leading zeros, at most kSignificantDigits
    long long scale = 0;     // value = significant * 10^scale
    bool anyDigit = false;
    bool afterPoint = false;
    for (;;) {
        const int c = reader.Peek();
        if (c == '.' && !afterPoint) {
            afterPoint = true;
        } else if (c >= '0' && c <= '9') {
            anyDigit = true;
            const bool keep = significant.size() < kSignificantDigits;
            if (keep && (c != '0' || !significant.empty()))
                significant.push_back(static_cast<char>(c));
            if (keep && afterPoint) scale = SaturatingAdd(scale, -1);
            if (!keep && !afterPoint) scale = SaturatingAdd(scale, 1);
        } else {
            break;
        }
        reader.Advance();
    }
    if (!anyDigit) return 0;

    if (reader.Peek() == 'E' || reader.Peek() == 'D') {
        const std::size_t beforeExponent = reader.Position();
        reader.Advance();
        bool exponentNegative = false;
        if (reader.Peek() == '+' || reader.Peek() == '-') {
            exponentNegative = reader.Peek() == '-';
            reader.Advance();
        }
        long long exponent = 0;
        bool anyExponentDigit = false;
        for (int c; (c = reader.Peek()) >= '0' && c <= '9'; reader.Advance()) {
            anyExponentDigit = true;
            exponent = SaturatingAdd(
                exponent * 10 > kExponentLimit ? kExponentLimit : exponent * 10, c - '0');
        }
        if (anyExponentDigit)
            scale = SaturatingAdd(scale, exponentNegative ? -exponent : exponent);
        else
            reader.Rewind(beforeExponent);
    }

    if (significant.empty()) return negative ? -0.0 : 0.0;
    const std::string literal = significant + "e" + std::to_string(scale);
    const double value = std::strtod(literal.c_str(), nullptr);
    return negative ? -value : value;
}

} // namespace

double TextToNumber(std::string_view text) {
    NumberReader reader(text);
    if (reader.Peek() == '&') {
        reader.Advance();
        return ReadRadixNumber(reader);
    }
    return ReadDecimalNumber(reader);
}

} // namespace panelkit
