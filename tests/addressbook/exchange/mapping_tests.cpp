// mapping_tests.cpp: the contact UIDs: they stay with the fields and tell equal contacts
// apart.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/mapping.h"
#include "exchange_harness.h"

namespace addressbook::exchangetest {

namespace {

TEST(ContactUidTest, StaysWithTheFieldsAndTellsEqualContactsApart) {
    const ContactRecord ann = Record({"Ann", "Lee", "", "", "", "", "", "", ""});
    // The same fields give the same UID in every version of the program.
    EXPECT_EQ(ContactUid(ann, 1), "6986daec-4950-8e99-a9ef-b8a67067cfe6");
    const std::vector<std::string> uids = ContactUids({ann, Record({"Bob"}), ann});
    EXPECT_EQ(uids[0], ContactUid(ann, 1));
    EXPECT_NE(uids[1], uids[0]);
    EXPECT_NE(uids[2], uids[0]);
    EXPECT_EQ(uids[2], ContactUid(ann, 2));
}

} // namespace

} // namespace addressbook::exchangetest
