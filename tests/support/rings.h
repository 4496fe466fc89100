// rings.h: checks of the focus ring, the one-pixel outline 2 pixels outside a widget's
// rectangle, on the headless framebuffer (or on a copy of it taken earlier).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace testsupport {

// A widget's rectangle in whole pixels, corners included.
struct PixelRect {
    int x1, y1, x2, y2;
};

// Any rectangle with members x1, y1, x2, y2 (panelkit::Rect, for one) in whole pixels.
template <class AnyRect> PixelRect ToPixelRect(const AnyRect& r) {
    return {static_cast<int>(r.x1), static_cast<int>(r.y1), static_cast<int>(r.x2),
            static_cast<int>(r.y2)};
}

// The colour of the ring around widget when all its pixels have one, else -1.
int RingColour(const std::vector<std::uint8_t>& screen, const PixelRect& widget);
int RingColour(const PixelRect& widget); // on the framebuffer as it is now

// The ring wholly in colour.
::testing::AssertionResult RingIs(const PixelRect& widget, int colour);

// No pixel of the ring in colour.
::testing::AssertionResult RingHasNo(const PixelRect& widget, int colour);

// The ring wholly in ring, and the outline between it and the widget (1 pixel outside)
// wholly in gap.
::testing::AssertionResult RingAndGapAre(const PixelRect& widget, int ring, int gap);

} // namespace testsupport
