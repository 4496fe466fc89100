// rings.cpp: focus ring checks on the headless framebuffer.
// A ring is a one-pixel outline 2 pixels outside a widget's rectangle.
#include "rings.h"

#include <cstddef>

#include <panelkit/display.h>
#include <panelkit/headless.h>

namespace testsupport {

namespace {

// Calls visit(x, y) for every pixel of the outline d pixels outside widget, until it
// returns false; false when it did.
template <class Visit> bool EachOutlinePixel(const PixelRect& widget, int d, Visit&& visit) {
    for (int x = widget.x1 - d; x <= widget.x2 + d; ++x)
        for (const int y : {widget.y1 - d, widget.y2 + d})
            if (!visit(x, y)) return false;
    for (int y = widget.y1 - d; y <= widget.y2 + d; ++y)
        for (const int x : {widget.x1 - d, widget.x2 + d})
            if (!visit(x, y)) return false;
    return true;
}

int At(const std::vector<std::uint8_t>& screen, int x, int y) {
    return screen[static_cast<std::size_t>(y) * display::kScreenWidth + x];
}

// The outline d pixels outside widget wholly in colour.
::testing::AssertionResult OutlineIs(const PixelRect& widget, int d, int colour) {
    const std::vector<std::uint8_t> screen = display::headless::Framebuffer();
    int badX = 0, badY = 0;
    const bool all = EachOutlinePixel(widget, d, [&](int x, int y) {
        badX = x;
        badY = y;
        return At(screen, x, y) == colour;
    });
    if (all) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << badX << ", " << badY << ") is " << At(screen, badX, badY) << " not " << colour;
}

} // namespace

int RingColour(const std::vector<std::uint8_t>& screen, const PixelRect& widget) {
    const int colour = At(screen, widget.x1 - 2, widget.y1 - 2);
    const bool one =
        EachOutlinePixel(widget, 2, [&](int x, int y) { return At(screen, x, y) == colour; });
    return one ? colour : -1;
}

int RingColour(const PixelRect& widget) {
    return RingColour(display::headless::Framebuffer(), widget);
}

::testing::AssertionResult RingIs(const PixelRect& widget, int colour) {
    return OutlineIs(widget, 2, colour);
}

::testing::AssertionResult RingHasNo(const PixelRect& widget, int colour) {
    const std::vector<std::uint8_t> screen = display::headless::Framebuffer();
    int badX = 0, badY = 0;
    const bool none = EachOutlinePixel(widget, 2, [&](int x, int y) {
        badX = x;
        badY = y;
        return At(screen, x, y) != colour;
    });
    if (none) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << badX << ", " << badY << ") is " << colour;
}

::testing::AssertionResult RingAndGapAre(const PixelRect& widget, int ring, int gap) {
    const ::testing::AssertionResult outer = OutlineIs(widget, 2, ring);
    if (!outer) return outer;
    return OutlineIs(widget, 1, gap);
}

} // namespace testsupport
