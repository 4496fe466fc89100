// text_measure.cpp: text width in stroke-font pixels, and trimming of padded texts.
// Widths are the glyph advances of the stroke font, so a width is how far DrawText moves the pen.
#include <climits>
#include <string>
#include <string_view>

#include <panelkit/panelkit.h>

namespace panelkit {

int TextWidthPixels(std::string_view text) {
    long long sum = 0;
    for (char c : text)
        sum += GlyphAdvance(static_cast<unsigned char>(c));
    return sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

std::string TextWidth(const std::string& text) {
    return NumberToText(static_cast<double>(TextWidthPixels(text)));
}

std::string TrimText(std::string& text) {
    // Only the blank (code 32) pads; tabs and code 0 are kept.
    const std::size_t end = text.find_last_not_of(' ');
    if (end == std::string::npos)
        text = " ";
    else
        text.erase(end + 1);
    return text;
}

} // namespace panelkit
