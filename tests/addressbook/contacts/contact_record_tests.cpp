// contact_record_tests.cpp: the contact record's fixed-width fields: the width rule padding,
// cutting and keeping exactly the width, also from a part of a field's own text.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contact_harness.h"
#include "contacts/contact_file.h"
#include "contacts/contact_reader.h"
#include "contacts/contact_writer.h"

namespace addressbook::filetest {
namespace {

// The width rule on a field of Width: over an old value, on a fresh field, and from a part
// of the field's own text. A field holds exactly its width, nothing beside it.
template <std::size_t Width> void ExpectWidthRule(const char* value, const char* expected) {
    static_assert(sizeof(FixedText<Width>) == Width);
    FixedText<Width> field("previous value, rather long, forty-four chars");
    field = value;
    EXPECT_EQ(field.view(), expected) << value;
    const FixedText<Width> fresh(value);
    EXPECT_EQ(fresh.str(), expected) << value;
    EXPECT_EQ(fresh, field);
    field = std::string(value);
    EXPECT_EQ(field.view(), expected) << value;
    field = field.view().substr(1);
    EXPECT_EQ(field.str(), std::string(expected).substr(1) + " ") << value;
}

TEST(FixedTextTest, PadsCutsAndKeepsExactWidth) {
    const struct {
        const char* value;
        std::size_t width;
        const char* expected;
    } cases[] = {
        // value                  width  expected
        {"", 2, "  "},
        {"A", 2, "A "},
        {"Ann", 15, "Ann            "},
        {"Bartholomew-Smyth", 15, "Bartholomew-Smy"},
        {"exactly twenty chars", 20, "exactly twenty chars"},
    };
    for (const auto& c : cases) {
        switch (c.width) {
        case 2:
            ExpectWidthRule<2>(c.value, c.expected);
            break;
        case 15:
            ExpectWidthRule<15>(c.value, c.expected);
            break;
        case 20:
            ExpectWidthRule<20>(c.value, c.expected);
            break;
        default:
            ADD_FAILURE() << "no width " << c.width;
        }
    }
    const ContactRecord blank = BlankRecord();
    EXPECT_EQ(blank.Email.view(), std::string(70, ' '));
    EXPECT_EQ(blank.MiddleInitial.view(), "  ");
    EXPECT_EQ(sizeof(ContactRecord), 272u);
}

} // namespace
} // namespace addressbook::filetest
