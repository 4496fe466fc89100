// vdir_sync_tests.cpp: sync --vdir and its halves: every kind of change on each side, the
// bytes a card keeps, UIDs that stay, runs stopped after any write (or by a full disk) and
// finished by the next, symbolic links, cards that cannot be read, two runs at once.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contacts/contact_file.h"
#include "contacts/contact_writer.h"
#include "exchange/card_update.h"
#include "exchange/commands.h"
#include "exchange/mapping.h"
#include "exchange/vdir_sync.h"
#include "scratch.h"

namespace addressbook {

namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteTestFile;

// ---- Helpers --------------------------------------------------------------------------------
struct CommandResult {
    int status = -1;
    std::string err;
};

// Runs a subcommand in the current directory with standard error caught.
CommandResult RunCommand(std::vector<std::string> args) {
    args.insert(args.begin(), "addressbook");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    char errName[] = "/tmp/vdir-sync-err-XXXXXX";
    const int errFd = ::mkstemp(errName);
    std::fflush(stderr);
    const int savedErr = ::dup(2);
    ::dup2(errFd, 2);
    CommandResult result;
    result.status = RunExchangeCommand(static_cast<int>(args.size()), argv.data());
    std::fflush(stderr);
    ::dup2(savedErr, 2);
    ::close(savedErr);
    ::close(errFd);
    result.err = ReadFileBytes(errName);
    ::unlink(errName);
    return result;
}

CommandResult Sync() {
    return RunCommand({"sync", "--vdir", "dir"});
}

ContactRecord Record(const FileOrderValues& values) {
    return RecordFromFileOrder(values);
}

void SaveBook(const std::vector<ContactRecord>& records) {
    std::string bytes;
    for (const ContactRecord& r : records)
        AppendSavedLine(bytes, r);
    WriteTestFile("abook.csv", bytes);
}

std::vector<ContactRecord> Book() {
    int count = 0;
    if (!CountContacts(count).ok()) return {};
    Contacts.clear();
    EXPECT_TRUE(LoadContacts(count).ok());
    return Contacts;
}

std::vector<std::string> Cards(const std::string& dir = "dir") {
    std::vector<std::string> names;
    for (const std::string& n : testsupport::DirectoryEntries(dir))
        if (n.size() > 4 && n.substr(n.size() - 4) == ".vcf") names.push_back(n);
    return names;
}

// The record each card of DIR reads as, by file name (files that are not one card left out).
std::map<std::string, ContactRecord> CardRecords(const std::string& dir = "dir") {
    std::map<std::string, ContactRecord> out;
    for (const std::string& n : Cards(dir)) {
        ContactRecord r;
        struct stat st;
        if (::stat((dir + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            RecordOfCard(ReadFileBytes(dir + "/" + n), r))
            out[n] = r;
    }
    return out;
}

// The file of the card that reads as r, or "".
std::string CardOf(const ContactRecord& r) {
    for (const auto& [name, record] : CardRecords())
        if (record == r) return name;
    return "";
}

std::vector<ContactRecord> Sorted(std::vector<ContactRecord> records) {
    std::sort(records.begin(), records.end(), [](const ContactRecord& a, const ContactRecord& b) {
        return std::memcmp(&a, &b, sizeof a) < 0;
    });
    return records;
}

// The book and DIR agree: one card per contact, each reading as its contact, nothing else
// left in DIR but the state.
void ExpectAgree(const std::string& where) {
    std::vector<ContactRecord> cards;
    for (const auto& [name, record] : CardRecords())
        cards.push_back(record);
    EXPECT_EQ(Sorted(cards), Sorted(Book())) << where;
    for (const std::string& n : testsupport::DirectoryEntries("dir"))
        EXPECT_TRUE(n == ".addressbook-sync" || (n.size() > 4 && n.substr(n.size() - 4) == ".vcf"))
            << where << ": " << n << " left in DIR";
}

const std::string kSummaryUnchanged = "book 0 added, 0 changed, 0 deleted; cards 0 written, 0 "
                                      "removed, ";

// A card from a phone: what the book holds, and much that it does not.
const std::string kPhoneCard =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "UID:phone-7\r\n"
    "FN:Cy Doe\r\n"
    "N:Doe;Cy;;Dr.;\r\n"
    "TEL;TYPE=CELL:+44 7700 900123\r\n"
    "TEL;TYPE=WORK,VOICE:+44 20 7946 0000\r\n"
    "EMAIL;TYPE=INTERNET:cy@example.org\r\n"
    "item1.EMAIL;TYPE=INTERNET:cy.doe@other.example\r\n"
    "item1.X-ABLabel:private\r\n"
    "NOTE:met at the fair\\, 2019\r\n"
    "BDAY:1980-02-29\r\n"
    "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMC\r\n"
    " AgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQ\r\n"
    "X-PHONE-RINGTONE;X-FOO=\"a:b\":bells\r\n"
    "END:VCARD\r\n";

class VdirSyncTest : public ::testing::Test {
  protected:
    testsupport::ScratchDirectory scratch{"vdir-sync"};
    testsupport::CurrentDirectory here{scratch.Path()};
};

const ContactRecord kAnn =
    Record({"Ann", "Lee", "", "555-0100", "1 High St", "Leeds", "", "Acme", "ann@example.com"});
const ContactRecord kBob = Record({"Bob", "Roe", "", "", "", "", "555-0199", "", "bob@x.org"});
const ContactRecord kDee = Record({"Dee", "Fox", "Q", "", "", "", "", "Fox Ltd", ""});

// ---- Every kind of change -------------------------------------------------------------------
// Ann, Bob and Dee synced, then a change on one side or both; the book after the next sync,
// and that the two sides then agree and a sync after that does nothing.
struct ChangeCase {
    const char* what;
    std::function<void()> change;
    std::vector<ContactRecord> book;
    const char* summary; // the counts of the sync's summary line
    const char* note;    // a line the summary must hold, or ""
};

ContactRecord With(ContactRecord r, ContactField field, const char* value) {
    SetField(r, field, value);
    return r;
}

// The card file's bytes with one line replaced.
void EditCard(const ContactRecord& of, const std::string& from, const std::string& to) {
    const std::string file = "dir/" + CardOf(of);
    std::string bytes = ReadFileBytes(file);
    const std::size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << bytes;
    bytes.replace(at, from.size(), to);
    WriteTestFile(file, bytes);
}

TEST_F(VdirSyncTest, EachKindOfChangeOnEachSideReachesTheOther) {
    const ContactRecord ann2 = With(kAnn, ContactField::HomePhone, "555-0111");
    const ContactRecord bob2 = With(kBob, ContactField::Email, "bob@new.org");
    const ContactRecord eve = Record({"Eve", "Ng", "", "", "", "", "", "", "eve@x"});
    const ContactRecord cy = Record(
        {"Cy", "Doe", "", "+44 7700 900123", "", "", "+44 20 7946 0000", "", "cy@example.org"});
    const std::vector<ChangeCase> cases = {
        {"edited in the book",
         [&] {
             SaveBook({ann2, kBob, kDee});
         },
         {ann2, kBob, kDee},
         "book 0 added, 0 changed, 0 deleted; cards 1 written, 0 removed, 2 unchanged",
         ""},
        {"edited in DIR",
         [&] { EditCard(kBob, "EMAIL:bob@x.org", "EMAIL:bob@new.org"); },
         {kAnn, bob2, kDee},
         "book 0 added, 1 changed, 0 deleted; cards 0 written, 0 removed, 3 unchanged",
         ""},
        {"edited on both sides",
         [&] {
             SaveBook({ann2, kBob, kDee});
             EditCard(kAnn, "EMAIL:ann@example.com", "EMAIL:ann@phone.example");
         },
         {ann2, kBob, kDee},
         "book 0 added, 0 changed, 0 deleted; cards 1 written, 0 removed, 2 unchanged",
         ": changed on both sides; the address book's fields kept"},
        {"the same edit on both sides",
         [&] {
             SaveBook({ann2, kBob, kDee});
             EditCard(kAnn, "TYPE=home:555-0100", "TYPE=home:555-0111");
         },
         {ann2, kBob, kDee},
         "book 0 added, 0 changed, 0 deleted; cards 0 written, 0 removed, 3 unchanged",
         ""},
        {"deleted in DIR",
         [&] { ::unlink(("dir/" + CardOf(kBob)).c_str()); },
         {kAnn, kDee},
         "book 0 added, 0 changed, 1 deleted; cards 0 written, 0 removed, 2 unchanged",
         ""},
        {"deleted in the book",
         [&] {
             SaveBook({kAnn, kDee});
         },
         {kAnn, kDee},
         "book 0 added, 0 changed, 0 deleted; cards 0 written, 1 removed, 2 unchanged",
         ""},
        {"deleted on both sides",
         [&] {
             SaveBook({kAnn, kDee});
             ::unlink(("dir/" + CardOf(kBob)).c_str());
         },
         {kAnn, kDee},
         "book 0 added, 0 changed, 0 deleted; cards 0 written, 0 removed, 2 unchanged",
         ""},
        {"added to the book",
         [&] {
             SaveBook({kAnn, kBob, kDee, eve});
         },
         {kAnn, kBob, kDee, eve},
         "book 0 added, 0 changed, 0 deleted; cards 1 written, 0 removed, 3 unchanged",
         ""},
        {"added to DIR",
         [&] { WriteTestFile("dir/phone-7.vcf", kPhoneCard); },
         {kAnn, kBob, kDee, cy},
         "book 1 added, 0 changed, 0 deleted; cards 0 written, 0 removed, 3 unchanged",
         ""},
        {"added to both, the same",
         [&] {
             SaveBook({kAnn, kBob, kDee, cy});
             WriteTestFile("dir/phone-7.vcf", kPhoneCard);
         },
         {kAnn, kBob, kDee, cy},
         "book 0 added, 0 changed, 0 deleted; cards 0 written, 0 removed, 4 unchanged",
         ""},
        {"deleted in DIR, edited in the book",
         [&] {
             ::unlink(("dir/" + CardOf(kAnn)).c_str());
             SaveBook({ann2, kBob, kDee});
         },
         {ann2, kBob, kDee},
         "book 0 added, 0 changed, 0 deleted; cards 1 written, 0 removed, 2 unchanged",
         ": deleted in DIR but changed in the book; written again"},
        {"deleted in the book, edited in DIR",
         [&] {
             EditCard(kBob, "EMAIL:bob@x.org", "EMAIL:bob@new.org");
             SaveBook({kAnn, kDee});
         },
         {kAnn, kDee, bob2},
         "book 1 added, 0 changed, 0 deleted; cards 0 written, 0 removed, 3 unchanged",
         ": deleted in the book but changed in DIR; added again"},
        // A property the book does not hold, added on the phone, is an edit too: the
        // deletion does not take it away.
        {"deleted in the book, a note added to its card in DIR",
         [&] {
             EditCard(kBob, "END:VCARD\r\n", "NOTE:call back\r\nEND:VCARD\r\n");
             SaveBook({kAnn, kDee});
         },
         {kAnn, kDee, kBob},
         "book 1 added, 0 changed, 0 deleted; cards 0 written, 0 removed, 3 unchanged",
         ": deleted in the book but changed in DIR; added again"},
        {"edited in the book, a contact before it deleted and one appended",
         [&] {
             SaveBook({ann2, kDee, eve});
         },
         {ann2, kDee, eve},
         "book 0 added, 0 changed, 0 deleted; cards 2 written, 1 removed, 1 unchanged",
         ""},
        // The book's last contact deleted and another added at the same employer: the new one
        // gets a card of its own, not the deleted one's (its UID, photo and notes).
        {"the last contact deleted in the book and a colleague of it added",
         [&] {
             SaveBook({kAnn, kBob, Record({"Fay", "Orr", "", "", "", "", "", "Fox Ltd", ""})});
         },
         {kAnn, kBob, Record({"Fay", "Orr", "", "", "", "", "", "Fox Ltd", ""})},
         "book 0 added, 0 changed, 0 deleted; cards 1 written, 1 removed, 2 unchanged",
         ""},
        {"the last contact's last name and employer edited in the book",
         [&] {
             SaveBook({kAnn, kBob, Record({"Dee", "Cole", "Q", "", "", "", "", "Cole Ltd", ""})});
         },
         {kAnn, kBob, Record({"Dee", "Cole", "Q", "", "", "", "", "Cole Ltd", ""})},
         "book 0 added, 0 changed, 0 deleted; cards 1 written, 0 removed, 2 unchanged",
         ""},
        // A peer that names its cards after the server's hrefs renames a file when they change:
        // the card is the same contact, not one deleted and another added.
        {"a card file renamed in DIR",
         [&] { ::rename(("dir/" + CardOf(kAnn)).c_str(), "dir/renamed-by-peer.vcf"); },
         {kAnn, kBob, kDee},
         "book 0 added, 0 changed, 0 deleted; cards 0 written, 0 removed, 3 unchanged",
         ""},
        {"a card file renamed in DIR, edited in the book",
         [&] {
             ::rename(("dir/" + CardOf(kAnn)).c_str(), "dir/renamed-by-peer.vcf");
             SaveBook({ann2, kBob, kDee});
         },
         {ann2, kBob, kDee},
         "book 0 added, 0 changed, 0 deleted; cards 1 written, 0 removed, 2 unchanged",
         ""},
        // A book sorted in the window: its contacts no longer stand where their entries do.
        {"the book put in another order, a contact edited in it",
         [&] {
             SaveBook({kDee, kBob, ann2});
         },
         {kDee, kBob, ann2},
         "book 0 added, 0 changed, 0 deleted; cards 1 written, 0 removed, 2 unchanged",
         ""},
        {"a card rewritten by a server with the same fields",
         [&] {
             EditCard(kDee, "PRODID:-//Panelkit//addressbook//EN\r\n", "PRODID:-//Server//EN\r\n");
         },
         {kAnn, kBob, kDee},
         "book 0 added, 0 changed, 0 deleted; cards 0 written, 0 removed, 3 unchanged",
         ""},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        ::system("rm -rf dir .addressbook-sync abook.csv");
        SaveBook({kAnn, kBob, kDee});
        CommandResult r = Sync();
        ASSERT_EQ(r.status, 0) << r.err;
        c.change();
        r = Sync();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("addressbook sync: dir: ") + c.summary + "\n"),
                  std::string::npos)
            << r.err;
        if (*c.note) {
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        }
        EXPECT_EQ(Book(), c.book);
        ExpectAgree(c.what);
        r = Sync();
        EXPECT_NE(r.err.find(kSummaryUnchanged), std::string::npos) << r.err;
    }
}

// A contact edited beside one deleted keeps its own card (its UID and every property the book
// does not hold), though it has a field in common with the one deleted.
TEST_F(VdirSyncTest, AContactEditedBesideOneDeletedKeepsItsOwnCard) {
    const ContactRecord bobAtAcme = With(kBob, ContactField::Employer, "Acme");
    const ContactRecord bobEdited = With(bobAtAcme, ContactField::Email, "bob@new.org");
    SaveBook({kAnn, bobAtAcme, kDee});
    ASSERT_EQ(Sync().status, 0);
    const std::string bobsCard = CardOf(bobAtAcme);
    SaveBook({bobEdited, kDee});
    const CommandResult r = Sync();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CardOf(bobEdited), bobsCard);
    EXPECT_EQ(Cards().size(), 2u);
    ExpectAgree("after the edit");
}

// A contact edited in the book in every field it has (an e-mail-only contact given another
// address, say) shares no field with its entry, but alone between two contacts that did not
// change, it can only be that entry edited: contacts are added at the end, never between. Its
// card is changed in place, keeping its UID, NOTE and PHOTO, rather than removed and another
// written.
TEST_F(VdirSyncTest, AContactEditedInEveryFieldBetweenUnchangedOnesKeepsItsCard) {
    const std::string mailCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone-9\r\nFN:x@old.org\r\n"
                                 "EMAIL:x@old.org\r\nNOTE:kept\r\nPHOTO;ENCODING=b;TYPE=JPEG:"
                                 "/9j/4AAQ\r\nEND:VCARD\r\n";
    const ContactRecord mail = Record({"", "", "", "", "", "", "", "", "x@old.org"});
    const ContactRecord mailNew = Record({"", "", "", "", "", "", "", "", "x@new.org"});
    const ContactRecord eve = Record({"Eve", "Ng", "", "", "", "", "", "Ng Co", ""});
    struct Case {
        const char* what;
        std::vector<ContactRecord> edited; // the book [Ann, the phone's card, Dee], edited
        ContactRecord phones;              // what the phone's card reads as then
        const char* holds;                 // a line the card holds then
    };
    const std::vector<Case> cases = {
        {"a one-field contact in the middle",
         {kAnn, mailNew, kDee},
         mailNew,
         "\r\nEMAIL:x@new.org\r\n"},
        {"the first contact", {eve, mail, kDee}, mail, "\r\nEMAIL:x@old.org\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::system("rm -rf dir abook.csv");
        SaveBook({kAnn});
        ASSERT_EQ(::mkdir("dir", 0700), 0);
        WriteTestFile("dir/phone-9.vcf", mailCard);
        ASSERT_EQ(Sync().status, 0);
        SaveBook({kAnn, mail, kDee});
        ASSERT_EQ(Sync().status, 0);
        const std::vector<std::string> before = Cards();
        ASSERT_EQ(before.size(), 3u);
        const std::string annFile = CardOf(kAnn);
        SaveBook(c.edited);
        const CommandResult r = Sync();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("cards 1 written, 0 removed, 2 unchanged"), std::string::npos)
            << r.err;
        EXPECT_EQ(Cards(), before);
        const std::string card = ReadFileBytes("dir/phone-9.vcf");
        for (const std::string& line :
             {std::string("UID:phone-9\r\n"), std::string("NOTE:kept\r\n"), std::string(c.holds)})
            EXPECT_NE(card.find(line), std::string::npos) << line << card;
        EXPECT_EQ(CardOf(c.phones), "phone-9.vcf");
        if (c.edited[0] == eve) {
            EXPECT_EQ(CardOf(eve), annFile);
        }
        EXPECT_EQ(Book(), c.edited);
        ExpectAgree(c.what);
    }
}

// At the book's end, a contact edited may as well be one deleted and another added; a person
// with neither name the same is another (see the table above), but a contact without a name,
// a company, is known by the fields it keeps.
TEST_F(VdirSyncTest, ACompanyEditedAtTheEndOfTheBookKeepsItsCard) {
    const ContactRecord fox =
        Record({"", "", "", "", "", "", "0113 496", "Fox Ltd", "info@fox.org"});
    const ContactRecord cole =
        Record({"", "", "", "", "", "", "0113 496", "Cole Ltd", "hi@cole.org"});
    SaveBook({kAnn, fox});
    ASSERT_EQ(Sync().status, 0);
    const std::string foxFile = CardOf(fox);
    SaveBook({kAnn, cole});
    const CommandResult r = Sync();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("cards 1 written, 0 removed, 1 unchanged"), std::string::npos) << r.err;
    EXPECT_EQ(CardOf(cole), foxFile);
    ExpectAgree("after the edit");
}

// A side found empty as a whole (or the book missing) is not taken for everything deleted.
TEST_F(VdirSyncTest, AWholeSideGoneIsRefusedRatherThanDeletedOnTheOther) {
    struct Case {
        const char* what;
        std::function<void()> change;
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"the book missing", [] { ::unlink("abook.csv"); }, 1,
         "addressbook sync: abook.csv: File not found (dir was synced with 2 contacts) (nothing "
         "was synced)\n"},
        {"the book empty", [] { SaveBook({}); }, 1,
         "addressbook sync: abook.csv is empty but dir was synced with 2 contacts; to delete them "
         "all, delete their cards too (nothing was synced)\n"},
        {"every card gone", [] { ::system("rm dir/*.vcf"); }, 1,
         "addressbook sync: dir holds no cards but was synced with 2 contacts; to delete them "
         "all, delete them in the book too (nothing was synced)\n"},
        {"both emptied",
         [] {
             SaveBook({});
             ::system("rm dir/*.vcf");
         },
         0,
         "addressbook sync: dir: book 0 added, 0 changed, 0 deleted; cards 0 written, 0 "
         "removed, 0 unchanged\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::system("rm -rf dir abook.csv");
        SaveBook({kAnn, kBob});
        ASSERT_EQ(Sync().status, 0);
        c.change();
        const std::string bookBefore = ReadFileBytes("abook.csv");
        const std::size_t cardsBefore = Cards().size();
        const CommandResult r = Sync();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(ReadFileBytes("abook.csv"), bookBefore);
        EXPECT_EQ(Cards().size(), cardsBefore);
    }
}

// ---- What a card keeps ----------------------------------------------------------------------
std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t lf; (lf = bytes.find('\n', at)) != std::string::npos; at = lf + 1)
        out.push_back(bytes.substr(at, lf + 1 - at));
    return out;
}

TEST_F(VdirSyncTest, AnEditInTheBookRewritesOnlyTheChangedFieldsPropertiesInThePhonesCard) {
    SaveBook({kAnn});
    ASSERT_EQ(::mkdir("dir", 0700), 0);
    WriteTestFile("dir/phone-7.vcf", kPhoneCard);
    ASSERT_EQ(Sync().status, 0);
    std::vector<ContactRecord> book = Book();
    ASSERT_EQ(book.size(), 2u);
    // The next sync leaves the phone's card exactly as it came.
    CommandResult r = Sync();
    EXPECT_NE(r.err.find(kSummaryUnchanged), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes("dir/phone-7.vcf"), kPhoneCard);

    struct Edit {
        ContactField field;
        const char* value;
        const char* lineBefore; // the card's line that changes ("" when one is added)
        const char* lineAfter;  // what takes its place ("" when it goes)
    };
    const Edit edits[] = {
        {ContactField::HomePhone, "+44 7700 900999", "TEL;TYPE=CELL:+44 7700 900123\r\n",
         "TEL;TYPE=CELL:+44 7700 900999\r\n"},
        {ContactField::Email, "cy@new.example", "EMAIL;TYPE=INTERNET:cy@example.org\r\n",
         "EMAIL;TYPE=INTERNET:cy@new.example\r\n"},
        {ContactField::LastName, "Doe-Ray", "N:Doe;Cy;;Dr.;\r\n", "N:Doe-Ray;Cy;;Dr.;\r\n"},
        {ContactField::Employer, "Fair, Ltd", "", "ORG:Fair\\, Ltd\r\n"},
        {ContactField::WorkPhone, "", "TEL;TYPE=WORK,VOICE:+44 20 7946 0000\r\n", ""},
    };
    std::string expected = kPhoneCard;
    for (const Edit& e : edits) {
        SCOPED_TRACE(FieldLabel(e.field));
        SetField(book[1], e.field, e.value);
        SaveBook(book);
        r = Sync();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("cards 1 written, 0 removed, 1 unchanged"), std::string::npos)
            << r.err;
        if (*e.lineBefore) {
            const std::size_t at = expected.find(e.lineBefore);
            ASSERT_NE(at, std::string::npos);
            expected.replace(at, std::strlen(e.lineBefore), e.lineAfter);
        } else {
            expected.insert(expected.size() - std::strlen("END:VCARD\r\n"), e.lineAfter);
        }
        if (e.field == ContactField::LastName) {
            const std::size_t at = expected.find("FN:Cy Doe\r\n");
            ASSERT_NE(at, std::string::npos);
            expected.replace(at, 11, "FN:Cy Doe-Ray\r\n");
        }
        const std::string card = ReadFileBytes("dir/phone-7.vcf");
        EXPECT_EQ(card, expected);
        ContactRecord reads;
        ASSERT_TRUE(RecordOfCard(card, reads));
        EXPECT_EQ(reads, book[1]);
        EXPECT_EQ(Book(), book); // the book is not touched
    }
    // Every line of the phone's that no field maps to is still there, byte for byte.
    for (const std::string& line : Lines(kPhoneCard))
        if (line.find("TEL;TYPE=WORK") == std::string::npos && line.find("N:Doe") != 0 &&
            line.find("FN:") != 0 && line.find("TEL;TYPE=CELL") != 0 &&
            line.find("EMAIL;TYPE=INTERNET:cy@") != 0) {
            EXPECT_NE(ReadFileBytes("dir/phone-7.vcf").find(line), std::string::npos) << line;
        }
}

TEST_F(VdirSyncTest, CardsOfOtherFormsAreChangedInPlaceAndReadBackAsTheBook) {
    // card, the book's record after an edit, a line the new card must hold
    struct Case {
        const char* what;
        std::string card;
        ContactRecord edited;
        const char* holds;
    };
    const std::string lf = "BEGIN:VCARD\nVERSION:4.0\nUID:u1\nFN:Al Bo\nN:Bo;Al;;;\n"
                           "TEL;VALUE=uri;TYPE=home:tel:+1-555-0100\nEND:VCARD\n";
    const std::string qp =
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:"
        "B=C3=B6;Al;;;\r\nADR;HOME:;;Old St 1;Town;;12345;Land\r\nEND:VCARD\r\n";
    const std::string fnOnly = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Al Bo\r\nEND:VCARD\r\n";
    // Names the book holds only transliterated or cut short: its own lossy copy of a part of
    // the name that it did not change must not take the place of the phone's.
    const std::string wide = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Wa\xC5\x82\xC4\x99sa;\xC5\x81ukasz;"
                             "Quincy Adams;Dr.;Jr.\r\nFN:Dr. \xC5\x81ukasz Wa\xC5\x82\xC4\x99sa\r\n"
                             "END:VCARD\r\n";
    // Several of a kind, the one the import takes not the first: a preference marks it.
    const std::string preferred =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Al Bo\r\nN:Bo;Al;;;\r\nTEL;TYPE=CELL:111\r\n"
        "TEL;TYPE=CELL,PREF:222\r\nEMAIL;TYPE=INTERNET:a@x.org\r\n"
        "EMAIL;TYPE=INTERNET,PREF:b@x.org\r\nADR;TYPE=HOME:;;1 Old St;Town;;;\r\n"
        "ADR;TYPE=HOME,PREF:;;2 Pref St;City;;;\r\nORG:Old Co\r\nORG;TYPE=pref:Pref Co\r\n"
        "END:VCARD\r\n";
    const std::string ranked = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Al Bo\r\nN:Bo;Al;;;\r\n"
                               "TEL;VALUE=text;TYPE=work;PREF=2:555-0002\r\n"
                               "TEL;VALUE=text;TYPE=work;PREF=1:555-0001\r\n"
                               "EMAIL;PREF=3:c@x.org\r\nEMAIL:d@x.org\r\nEND:VCARD\r\n";
    // A contact without a name: FN holds its employer, else its e-mail, else a phone.
    const std::string nameless = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Acme\r\nN:;;;;\r\n"
                                 "ORG:Acme\r\nEMAIL:info@acme.example\r\nEND:VCARD\r\n";
    const std::string mailOnly =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:info@x.org\r\nEMAIL:info@x.org\r\n"
        "TEL;TYPE=WORK:555-0100\r\nEND:VCARD\r\n";
    const std::string phoneOnly = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:555-0100\r\nN:;;;;\r\n"
                                  "TEL;TYPE=CELL:555-0100\r\nADR:;;1 High St;;;;\r\nEND:VCARD\r\n";
    // A card of an organization (vCard 4.0's KIND:org) may name it in FN alone.
    const std::string org = "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:org\r\nFN:Fox Ltd\r\n"
                            "TEL;VALUE=text;TYPE=work:0113 496\r\nEND:VCARD\r\n";
    // A formatted name of the phone's own: family name first, a title.
    const std::string ordered =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Kov\xC3\xA1\x63s;J\xC3\xA1nos;;Dr.;\r\n"
        "FN:Dr. Kov\xC3\xA1\x63s J\xC3\xA1nos\r\nEND:VCARD\r\n";
    const std::vector<Case> cases = {
        {"a formatted name of its own, the first name changed", ordered,
         Record({"Jani", "Kov\xA0\x63s", "", "", "", "", "", "", ""}),
         "FN:Dr. Kov\xC3\xA1\x63s Jani\r\n"},
        {"a formatted name of its own, the last name changed", ordered,
         Record({"J\xA0nos", "Nagy", "", "", "", "", "", "", ""}), "FN:Dr. Nagy J\xC3\xA1nos\r\n"},
        {"an organization named in FN alone, renamed", org,
         Record({"", "", "", "", "", "", "0113 496", "Fox and Co", ""}),
         "KIND:org\r\nFN:Fox and Co\r\nTEL;VALUE=text;TYPE=work:0113 496\r\nEND:VCARD\r\n"},
        {"a nameless card, the employer changed", nameless,
         Record({"", "", "", "", "", "", "", "Acme Ltd", "info@acme.example"}), "FN:Acme Ltd\r\n"},
        {"a nameless card, the employer removed", nameless,
         Record({"", "", "", "", "", "", "", "", "info@acme.example"}), "FN:info@acme.example\r\n"},
        {"a card of an e-mail and a phone, the e-mail changed", mailOnly,
         Record({"", "", "", "", "", "", "555-0100", "", "new@x.org"}), "FN:new@x.org\r\n"},
        {"a card of a phone and an address, the phone changed", phoneOnly,
         Record({"", "", "", "555-0199", "1 High St", "", "", "", ""}), "FN:555-0199\r\n"},
        {"the preferred phone, e-mail, address and employer changed", preferred,
         Record({"Al", "Bo", "", "333", "3 New St", "City", "", "New Co", "e@x.org"}),
         "TEL;TYPE=CELL,PREF:333\r\n"},
        {"the work phone and e-mail ranked first by PREF changed", ranked,
         Record({"Al", "Bo", "", "", "", "", "555-0009", "", "f@x.org"}),
         "TEL;VALUE=text;TYPE=work;PREF=1:555-0009\r\nEMAIL;PREF=3:f@x.org\r\n"},
        {"bare line feeds and a tel: address", lf,
         Record({"Al", "Bo", "", "+1-555-0999", "", "", "", "", ""}),
         "TEL;VALUE=uri;TYPE=home:tel:+1-555-0999\n"},
        {"quoted-printable 2.1, the street changed", qp,
         Record({"Al", "B\x94", "", "", "New St 2", "Town 12345, Land", "", "", ""}),
         "ADR;HOME:;;New St 2;Town;;12345;Land\r\n"},
        {"quoted-printable 2.1, the name changed", qp,
         Record({"Al", "Bx", "", "", "Old St 1", "Town 12345, Land", "", "", ""}),
         "N:Bx;Al;;;\r\n"},
        {"no structured name", fnOnly, Record({"Al", "Bo", "C", "", "", "", "", "", ""}),
         "N:Bo;Al;C;;\r\n"},
        // A 2.1 reader takes a value without CHARSET for ASCII: one beyond it names UTF-8.
        {"quoted-printable 2.1, only the first name changed", qp,
         Record({"Ed", "B\x94", "", "", "Old St 1", "Town 12345, Land", "", "", ""}),
         "N;CHARSET=UTF-8:B\xC3\xB6;Ed;;;\r\n"},
        {"2.1, a street beyond ASCII", qp,
         Record({"Al", "B\x94", "", "",
                 "Stra\xE1"
                 "e 2",
                 "Town 12345, Land", "", "", ""}),
         "ADR;HOME;CHARSET=UTF-8:;;Stra\xC3\x9F"
         "e 2;Town;;12345;Land\r\n"},
        {"non-ASCII and long name parts, only the first name changed", wide,
         Record({"Luke", "Walesa", "Qu", "", "", "", "", "", ""}),
         "N:Wa\xC5\x82\xC4\x99sa;Luke;Quincy Adams;Dr.;Jr.\r\n"},
        {"non-ASCII and long name parts, only the last name changed", wide,
         Record({"Lukasz", "Nowak", "Qu", "", "", "", "", "", ""}),
         "N:Nowak;\xC5\x81ukasz;Quincy Adams;Dr.;Jr.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::system("rm -rf dir abook.csv");
        ASSERT_EQ(::mkdir("dir", 0700), 0);
        WriteTestFile("dir/a.vcf", c.card);
        ASSERT_EQ(Sync().status, 0);
        ASSERT_EQ(Book().size(), 1u);
        SaveBook({c.edited});
        CommandResult r = Sync();
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string card = ReadFileBytes("dir/a.vcf");
        EXPECT_NE(card.find(c.holds), std::string::npos) << card;
        ContactRecord reads;
        ASSERT_TRUE(RecordOfCard(card, reads)) << card;
        EXPECT_EQ(reads, c.edited) << card;
        r = Sync();
        EXPECT_NE(r.err.find(kSummaryUnchanged), std::string::npos) << r.err;
    }
}

// A field edited in the window may keep a blank before its text, which no card holds (values
// are written without blanks around them): the edit still reaches the card, and a later edit
// of another field leaves that field's line alone.
TEST_F(VdirSyncTest, AFieldWithABlankBeforeItsTextReachesTheCardAndStaysThere) {
    ASSERT_EQ(::mkdir("dir", 0700), 0);
    WriteTestFile("dir/phone-7.vcf", kPhoneCard);
    ASSERT_EQ(Sync().status, 0);
    std::vector<ContactRecord> book = Book();
    ASSERT_EQ(book.size(), 1u);
    SetField(book[0], ContactField::Employer, " Fair Ltd");
    SetField(book[0], ContactField::WorkPhone, " +44 20 7946 0001");
    SaveBook(book);
    CommandResult r = Sync();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "addressbook sync: dir: book 0 added, 0 changed, 0 deleted; cards 1 written, "
                     "0 removed, 0 unchanged\n");
    std::string expected = kPhoneCard;
    expected.replace(expected.find("+44 20 7946 0000"), 16, "+44 20 7946 0001");
    expected.insert(expected.find("END:VCARD"), "ORG:Fair Ltd\r\n");
    EXPECT_EQ(ReadFileBytes("dir/phone-7.vcf"), expected);
    r = Sync();
    EXPECT_NE(r.err.find(kSummaryUnchanged), std::string::npos) << r.err;
    SetField(book[0], ContactField::Email, "cy@new.example");
    SaveBook(book);
    ASSERT_EQ(Sync().status, 0);
    expected.replace(expected.find("cy@example.org"), 14, "cy@new.example");
    EXPECT_EQ(ReadFileBytes("dir/phone-7.vcf"), expected);
    EXPECT_EQ(Book(), book);
}

TEST_F(VdirSyncTest, ANewContactGetsARandomUidThatStaysThroughEditsOnBothSides) {
    SaveBook({kAnn, kAnn});
    ASSERT_EQ(Sync().status, 0);
    const std::vector<std::string> files = Cards();
    ASSERT_EQ(files.size(), 2u); // equal contacts, a card each
    EXPECT_NE(files[0], files[1]);
    auto uidOf = [](const std::string& file) {
        const std::string card = ReadFileBytes("dir/" + file);
        const std::size_t at = card.find("\r\nUID:");
        return card.substr(at + 2, card.find('\r', at + 2) - at - 2);
    };
    for (const std::string& f : files) {
        EXPECT_EQ(uidOf(f), "UID:urn:uuid:" + f.substr(0, 36));
        EXPECT_EQ(f[14], '4'); // a random UUID
    }
    const ContactRecord ann2 = With(kAnn, ContactField::Employer, "Beta");
    const ContactRecord ann3 = With(ann2, ContactField::LastName, "Lee-Fox");
    SaveBook({kAnn, ann2});
    ASSERT_EQ(Sync().status, 0);
    EditCard(ann2, "N:Lee;Ann;;;", "N:Lee-Fox;Ann;;;");
    ASSERT_EQ(Sync().status, 0);
    EXPECT_EQ(Book(), (std::vector<ContactRecord>{kAnn, ann3}));
    EXPECT_EQ(Cards(), files);
    for (const std::string& f : files)
        EXPECT_EQ(uidOf(f), "UID:urn:uuid:" + f.substr(0, 36));
    EXPECT_EQ(CardOf(ann3), files[0] == CardOf(kAnn) ? files[1] : files[0]);
}

// ---- The one-way halves ---------------------------------------------------------------------
TEST_F(VdirSyncTest, ExportAndImportVdirEachCarryOneSidesChangesAndLeaveTheOthers) {
    SaveBook({kAnn, kBob});
    ASSERT_EQ(::mkdir("dir", 0755), 0);
    WriteTestFile("dir/notes.vcf", "not even a card");
    CommandResult r = RunCommand({"export", "--vdir", "dir"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "addressbook export: dir: book 0 added, 0 changed, 0 deleted; cards 2 "
              "written, 0 removed, 0 unchanged\n  notes.vcf: not one vCard; left as it is\n");
    // A card edited and one added in DIR, a contact edited in the book.
    const ContactRecord ann2 = With(kAnn, ContactField::Email, "ann@new.org");
    const ContactRecord bob2 = With(kBob, ContactField::WorkPhone, "555-0000");
    EditCard(kBob, "TYPE=work:555-0199", "TYPE=work:555-0000");
    WriteTestFile("dir/phone-7.vcf", kPhoneCard);
    SaveBook({ann2, kBob});
    r = RunCommand({"export", "--vdir", "dir"});
    EXPECT_NE(r.err.find("cards 1 written, 0 removed, 0 unchanged"), std::string::npos) << r.err;
    EXPECT_EQ(Book(), (std::vector<ContactRecord>{ann2, kBob}));
    EXPECT_TRUE(CardOf(ann2).size());
    EXPECT_TRUE(CardOf(bob2).size()); // left for the import
    r = RunCommand({"import", "--vdir", "dir", "--dry-run"});
    EXPECT_NE(r.err.find("book 1 added, 1 changed, 0 deleted"), std::string::npos) << r.err;
    EXPECT_EQ(Book().size(), 2u);
    r = RunCommand({"import", "--vdir", "dir"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("addressbook import: dir: book 1 added, 1 changed, 0 deleted"),
              std::string::npos)
        << r.err;
    ASSERT_EQ(Book().size(), 3u);
    EXPECT_EQ(Book()[1], bob2);
    EXPECT_EQ(ReadFileBytes("dir/notes.vcf"), "not even a card");
    r = Sync();
    EXPECT_NE(r.err.find(kSummaryUnchanged), std::string::npos) << r.err;
    // A contact deleted in the book: export removes its card; import would not.
    SaveBook({ann2, bob2});
    r = RunCommand({"import", "--vdir", "dir"});
    EXPECT_NE(r.err.find(kSummaryUnchanged), std::string::npos) << r.err;
    EXPECT_EQ(Cards().size(), 4u);
    r = RunCommand({"export", "--vdir", "dir"});
    EXPECT_NE(r.err.find("cards 0 written, 1 removed"), std::string::npos) << r.err;
    EXPECT_EQ(Cards().size(), 3u);
}

TEST_F(VdirSyncTest, AVdirOfTheOldExportIsTakenOverWithoutBringingBackWhatTheBookDeleted) {
    // What export --vdir left before the sync state: the manifest and its cards; since then
    // Bob was deleted from the book, and a phone added a card.
    SaveBook({kAnn, kBob});
    ASSERT_EQ(::mkdir("dir", 0755), 0);
    std::string manifest = "addressbook vdir 1\n";
    for (const ContactRecord& r : {kAnn, kBob}) {
        const std::string uid = ContactUid(r, 1);
        std::string card;
        AppendContactVcard(card, r, VcardVersion::V4, CardUid(uid, VcardVersion::V4));
        WriteTestFile("dir/" + uid + ".vcf", card);
        manifest += uid + "\t" + uid + ".vcf\t\t" + HashHex(HashBytes(card)) + "\n";
    }
    WriteTestFile("dir/.addressbook-vdir", manifest);
    WriteTestFile("dir/phone-7.vcf", kPhoneCard);
    SaveBook({kAnn});
    CommandResult r = Sync();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("book 1 added, 0 changed, 0 deleted; cards 0 written, 1 removed, 1 "
                         "unchanged"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Book().size(), 2u);
    EXPECT_EQ(CardOf(kBob), "");
    EXPECT_FALSE(testsupport::ReadWholeFile("dir/.addressbook-vdir"));
    ExpectAgree("taken over");
}

// Cards of the old export edited or deleted since (on a phone, through the server): the list
// names the contact each was written for, so the edit reaches that contact in place and the
// deletion deletes it, rather than the edited card coming in as a second contact and the
// deleted one being written again.
TEST_F(VdirSyncTest, AVdirOfTheOldExportKeepsThePhonesEditsAndDeletionsSinceItsLastExport) {
    SaveBook({kAnn, kBob, kDee});
    ASSERT_EQ(::mkdir("dir", 0755), 0);
    std::string manifest = "addressbook vdir 1\n";
    for (const ContactRecord& r : {kAnn, kBob, kDee}) {
        const std::string uid = ContactUid(r, 1);
        std::string card;
        AppendContactVcard(card, r, VcardVersion::V4, CardUid(uid, VcardVersion::V4));
        WriteTestFile("dir/" + uid + ".vcf", card);
        manifest += uid + "\t" + uid + ".vcf\t\t" + HashHex(HashBytes(card)) + "\n";
    }
    WriteTestFile("dir/.addressbook-vdir", manifest);
    const std::string annFile = CardOf(kAnn);
    EditCard(kAnn, "EMAIL:ann@example.com", "EMAIL:ann@phone.example");
    ASSERT_EQ(::unlink(("dir/" + CardOf(kBob)).c_str()), 0);
    const CommandResult r = Sync();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "addressbook sync: dir: book 0 added, 1 changed, 1 deleted; cards 0 written, 0 "
              "removed, 2 unchanged\n");
    const ContactRecord ann2 = With(kAnn, ContactField::Email, "ann@phone.example");
    EXPECT_EQ(Book(), (std::vector<ContactRecord>{ann2, kDee}));
    EXPECT_EQ(CardOf(ann2), annFile);
    ExpectAgree("taken over");
}

// ---- Runs that stop half-way ----------------------------------------------------------------
// Twelve contacts synced, then every kind of change on each side.
void MakeScenario() {
    std::vector<ContactRecord> book;
    for (int i = 0; i < 12; ++i)
        book.push_back(
            Record({"P" + std::to_string(i), "Last", "", "555-01" + std::to_string(10 + i), "", "",
                    "", "", "p" + std::to_string(i) + "@x.org"}));
    SaveBook(book);
    ASSERT_EQ(Sync().status, 0);
    const std::vector<ContactRecord> was = book;
    EditCard(was[3], "EMAIL:p3@x.org", "EMAIL:p3@phone.org");     // edited in DIR
    ::unlink(("dir/" + CardOf(was[4])).c_str());                  // deleted in DIR
    EditCard(was[5], "EMAIL:p5@x.org", "EMAIL:p5@phone.org");     // both edited
    ::unlink(("dir/" + CardOf(was[6])).c_str());                  // and edited in the book
    EditCard(was[7], "EMAIL:p7@x.org", "EMAIL:p7@phone.org");     // and deleted in the book
    EditCard(was[8], "TYPE=home:555-0118", "TYPE=home:555-0999"); // the same on both
    WriteTestFile("dir/phone-7.vcf", kPhoneCard);                 // added to DIR
    SetField(book[1], ContactField::Employer, "Edited");          // edited in the book
    SetField(book[5], ContactField::Employer, "Both");
    SetField(book[6], ContactField::Employer, "Kept");
    SetField(book[8], ContactField::HomePhone, "555-0999");
    book.erase(book.begin() + 7); // deleted in the book
    book.erase(book.begin() + 2);
    book.push_back(Record({"New", "One", "", "", "", "", "", "", "new@x"})); // added to the book
    book.push_back(Record({"New", "Two", "", "", "", "", "", "", ""}));
    SaveBook(book);
}

// What the scenario ends in after one whole sync.
std::vector<ContactRecord> ScenarioOutcome(int& writes) {
    testsupport::ScratchDirectory reference{"vdir-sync-reference"};
    testsupport::CurrentDirectory there{reference.Path()};
    MakeScenario();
    static int counted;
    counted = 0;
    SyncWriteHook = [](int w) { counted = w; };
    EXPECT_EQ(Sync().status, 0);
    SyncWriteHook = nullptr;
    writes = counted;
    ExpectAgree("the whole sync");
    return Sorted(Book());
}

int gStopAt = 0;
void StopHere(int writes) {
    if (writes == gStopAt) ::_exit(9); // as a kill -9 would: nothing more written or closed
}

// Runs a sync in a child that is ended after its write number stopAt.
void SyncStoppedAfter(int stopAt) {
    gStopAt = stopAt;
    testsupport::RunInChild([](std::string&) {
        SyncWriteHook = StopHere;
        Sync();
        return 0;
    });
}

TEST_F(VdirSyncTest, ASyncStoppedAfterAnyWriteIsFinishedByTheNextWithoutDuplicatesOrLosses) {
    int writes = 0;
    const std::vector<ContactRecord> outcome = ScenarioOutcome(writes);
    ASSERT_GE(writes, 8); // the pending state, cards, the book, the clean state
    for (int k = 1; k <= writes; ++k) {
        SCOPED_TRACE("stopped after write " + std::to_string(k));
        const std::string sub = "run" + std::to_string(k);
        ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
        testsupport::CurrentDirectory there{sub};
        MakeScenario();
        SyncStoppedAfter(k);
        // Stopped once more, early, middle or late, in the run that finishes it.
        if (k % 3 == 0) SyncStoppedAfter(k / 3 + 1);
        const CommandResult r = Sync();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Sorted(Book()), outcome) << r.err;
        ExpectAgree("after the finishing run");
        const CommandResult again = Sync();
        EXPECT_NE(again.err.find(kSummaryUnchanged), std::string::npos) << again.err;
    }
}

// A run stopped half-way through taking a new contact across, and the contact then deleted on
// the side it came from: the next run deletes it on the other too rather than bringing it back.
// Edited there instead, it keeps the card the stopped run wrote, rather than being taken for a
// contact deleted and another added.
TEST_F(VdirSyncTest, ANewContactChangedWhereItCameFromAfterAStoppedSyncIsNeitherBackNorTwice) {
    const ContactRecord dee2 = With(kDee, ContactField::Email, "dee@new.org");
    struct Case {
        const char* what;
        std::function<void()> add;    // after a sync of Ann and Bob
        int stopAt;                   // the write the run is stopped after
        std::function<void()> change; // after the stopped run
        std::vector<ContactRecord> book;
    };
    const std::vector<Case> cases = {
        {"added to the book, stopped after its card was written, deleted in the book",
         [] {
             SaveBook({kAnn, kBob, kDee});
         },
         2,
         [] {
             SaveBook({kAnn, kBob});
         },
         {kAnn, kBob}},
        {"added to DIR, stopped after the book took it, its card deleted in DIR",
         [] { WriteTestFile("dir/phone-7.vcf", kPhoneCard); },
         2,
         [] { ::unlink("dir/phone-7.vcf"); },
         {kAnn, kBob}},
        {"added to the book, stopped after its card was written, edited in the book",
         [] {
             SaveBook({kAnn, kBob, kDee});
         },
         2,
         [&] {
             SaveBook({kAnn, kBob, dee2});
         },
         {kAnn, kBob, dee2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::system("rm -rf dir abook.csv");
        SaveBook({kAnn, kBob});
        ASSERT_EQ(Sync().status, 0);
        c.add();
        SyncStoppedAfter(c.stopAt);
        EXPECT_EQ(Book().size() + Cards().size(), 6u); // the one side has it, the other too
        const std::vector<std::string> cards = Cards();
        c.change();
        const CommandResult r = Sync();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Book(), c.book) << r.err;
        ExpectAgree(c.what);
        if (c.book.size() == 3) {
            EXPECT_EQ(Cards(), cards); // the card the stopped run wrote, changed in place
        }
        EXPECT_NE(Sync().err.find(kSummaryUnchanged), std::string::npos);
    }
}

// A contact on its way out in a stopped run's state stands at the state's end: the book's copy
// of it, still there, is no landmark for matching the contacts after it by position.
TEST_F(VdirSyncTest, AContactEditedAfterAStoppedRunBesideOneOnItsWayOutKeepsItsCard) {
    // Without a name, and but one field of two the same after the edit.
    const ContactRecord desk = Record({"", "", "", "555-0300", "", "", "", "", "desk@co.org"});
    const ContactRecord desk2 = With(desk, ContactField::Email, "desk@new.org");
    SaveBook({kAnn, kBob, desk});
    ASSERT_EQ(Sync().status, 0);
    const std::string deskFile = CardOf(desk);
    ASSERT_EQ(::unlink(("dir/" + CardOf(kBob)).c_str()), 0);
    SyncStoppedAfter(1); // the pending state written, Bob still in the book
    ASSERT_EQ(Book().size(), 3u);
    SaveBook({kAnn, kBob, desk2});
    const CommandResult r = Sync();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Book(), (std::vector<ContactRecord>{kAnn, desk2}));
    EXPECT_EQ(CardOf(desk2), deskFile) << r.err;
    ExpectAgree("after the finishing run");
}

TEST_F(VdirSyncTest, AFullDiskAtAnyPointLeavesAStateTheNextSyncFinishes) {
    int writes = 0;
    const std::vector<ContactRecord> outcome = ScenarioOutcome(writes);
    const testsupport::ChildResult child = testsupport::RunInChild([&](std::string& text) {
        if (!testsupport::EnterOwnMountNamespace()) return 77;
        for (int room = 0; room <= 10; ++room) {
            const std::string full = scratch.File("full" + std::to_string(room));
            if (::mkdir(full.c_str(), 0755) != 0 ||
                ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k") != 0)
                return 77;
            testsupport::CurrentDirectory there{full};
            MakeScenario();
            // The disk full but for room pages.
            testsupport::WriteFileBytes("filler", std::string(256 * 1024, 'f')); // cut short
            struct stat filler;
            if (::stat("filler", &filler) != 0) return 77;
            ::truncate("filler", std::max<off_t>(0, filler.st_size - room * 4096));
            const CommandResult failed = Sync();
            ::unlink("filler");
            const CommandResult r = Sync();
            text += "room " + std::to_string(room) + ": " + std::to_string(failed.status) + " " +
                    std::to_string(r.status) + "\n";
            if (r.status != 0 || Sorted(Book()) != outcome) {
                text += failed.err + r.err + "not converged\n";
                return 1;
            }
            std::vector<ContactRecord> cards;
            for (const auto& [name, record] : CardRecords())
                cards.push_back(record);
            if (Sorted(cards) != outcome) {
                text += "cards do not agree\n";
                return 1;
            }
        }
        return 0;
    });
    if (child.status == 77) GTEST_SKIP() << "mounting is not allowed here";
    EXPECT_EQ(child.status, 0) << child.text;
    // Some runs met the full disk, and the largest room let the sync through.
    EXPECT_NE(child.text.find(": 1 0\n"), std::string::npos) << child.text;
}

// ---- Links, bad cards, two runs -------------------------------------------------------------
TEST_F(VdirSyncTest, SymbolicLinksInDirAreNeverWrittenThrough) {
    SaveBook({kAnn});
    ASSERT_EQ(Sync().status, 0);
    const std::string outside = scratch.File("outside.txt");
    WriteTestFile(outside, "someone else's file");
    // A state that is a link: refused, before anything is written.
    ASSERT_EQ(::rename("dir/.addressbook-sync", "state-was"), 0);
    ASSERT_EQ(::symlink(outside.c_str(), "dir/.addressbook-sync"), 0);
    SaveBook({kAnn, kBob});
    CommandResult r = Sync();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "addressbook sync: dir/.addressbook-sync: a symbolic link (nothing was "
                     "synced)\n");
    EXPECT_EQ(ReadFileBytes(outside), "someone else's file");
    EXPECT_EQ(Cards().size(), 1u);
    ASSERT_EQ(::unlink("dir/.addressbook-sync"), 0);
    ASSERT_EQ(::rename("state-was", "dir/.addressbook-sync"), 0);
    // A card that is a link: left alone, its contact kept; a new one that is a link: not read.
    const std::string annFile = CardOf(kAnn);
    const std::string outsideCard = scratch.File("outside.vcf");
    ASSERT_EQ(::rename(("dir/" + annFile).c_str(), outsideCard.c_str()), 0);
    ASSERT_EQ(::symlink(outsideCard.c_str(), ("dir/" + annFile).c_str()), 0);
    WriteTestFile(scratch.File("phone.vcf"), kPhoneCard);
    ASSERT_EQ(::symlink(scratch.File("phone.vcf").c_str(), "dir/phone.vcf"), 0);
    const std::string cardBytes = ReadFileBytes(outsideCard);
    SaveBook({With(kAnn, ContactField::Email, "ann@new.org"), kBob});
    r = Sync();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("  " + annFile + ": a symbolic link; left as it is\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("  phone.vcf: a symbolic link; left as it is\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFileBytes(outsideCard), cardBytes);
    EXPECT_EQ(ReadFileBytes(scratch.File("phone.vcf")), kPhoneCard);
    EXPECT_EQ(Book().size(), 2u);
    struct stat st;
    ASSERT_EQ(::lstat(("dir/" + annFile).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(VdirSyncTest, ACardThatCannotBeReadIsSkippedWithANoteAndTheRestSyncs) {
    SaveBook({kAnn});
    ASSERT_EQ(Sync().status, 0);
    WriteTestFile("dir/bad.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:no end\r\n");
    WriteTestFile("dir/two.vcf", kPhoneCard + kPhoneCard);
    ASSERT_EQ(::mkdir("dir/folder.vcf", 0700), 0);
    WriteTestFile("dir/big.vcf", "");
    ASSERT_EQ(::truncate("dir/big.vcf", (off_t{17} << 20)), 0);
    WriteTestFile("dir/phone-7.vcf", kPhoneCard);
    WriteTestFile("dir/x.vcf.new-999999-abc123", "a killed run's new file");
    WriteTestFile("dir/keep.vcf.new-notes", "not one of ours");
    // Ann's card is broken on the server: her contact stays, as does the card.
    const std::string annFile = CardOf(kAnn);
    WriteTestFile("dir/" + annFile, "garbage");
    const CommandResult r = Sync();
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* note :
         {"  bad.vcf: not one vCard; left as it is\n", "  two.vcf: not one vCard; left as it is\n",
          "  folder.vcf: not a regular file; left as it is\n",
          "  big.vcf: larger than 16 MB; left as it is\n"})
        EXPECT_NE(r.err.find(note), std::string::npos) << note << r.err;
    EXPECT_NE(r.err.find("  " + annFile + ": not one vCard; left as it is\n"), std::string::npos);
    EXPECT_EQ(Book().size(), 2u); // Ann, and the phone's card
    EXPECT_EQ(ReadFileBytes("dir/" + annFile), "garbage");
    EXPECT_FALSE(testsupport::ReadWholeFile("dir/x.vcf.new-999999-abc123"));
    EXPECT_EQ(ReadFileBytes("dir/keep.vcf.new-notes"), "not one of ours");
    // Once the card reads again, the sync goes on from where it was.
    WriteTestFile("dir/bad.vcf", "");
    ::unlink("dir/bad.vcf");
    ASSERT_EQ(::unlink(("dir/" + annFile).c_str()), 0);
    EXPECT_EQ(Sync().status, 0);
    EXPECT_EQ(Book().size(), 1u); // Ann's card deleted: so is Ann
}

// A server's groups are cards too (KIND:group in 4.0, X-ADDRESSBOOKSERVER-KIND:group in 3.0);
// the book holds no groups, so they are no contacts of it: left alone, one line says so, and
// deleting a contact of the same name in the book never removes a group from the server.
TEST_F(VdirSyncTest, GroupCardsInDirAreLeftAloneAndNeverComeIntoTheBook) {
    const std::string family = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:grp1\r\nFN:Family\r\n"
                               "N:Family;;;;\r\nX-ADDRESSBOOKSERVER-KIND:group\r\n"
                               "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:abc\r\nEND:VCARD\r\n";
    const std::string work = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:grp2\r\nFN:Work\r\nKIND:group\r\n"
                             "MEMBER:urn:uuid:abc\r\nEND:VCARD\r\n";
    SaveBook({kAnn});
    ASSERT_EQ(Sync().status, 0);
    WriteTestFile("dir/grp1.vcf", family);
    WriteTestFile("dir/grp2.vcf", work);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const CommandResult r = Sync();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "addressbook sync: dir: " + kSummaryUnchanged +
                             "1 unchanged\n  2 group cards (KIND:group) left as they are: the book "
                             "holds no groups\n");
        EXPECT_EQ(Book(), std::vector<ContactRecord>{kAnn});
        EXPECT_EQ(ReadFileBytes("dir/grp1.vcf"), family);
        EXPECT_EQ(ReadFileBytes("dir/grp2.vcf"), work);
    }
}

// A card whose text code page 437 could not hold whole (a Chinese name) comes into the book as
// "??"; importing that card by hand afterwards finds the contact it became rather than adding
// it again, and a card of other text stored as the same bytes is still another contact, both
// for a card new in DIR and for one changed there.
TEST_F(VdirSyncTest, ACardThatLostCharactersIsFoundByAnImportOfTheSameCard) {
    const auto card = [](const std::string& uid, const std::string& family,
                         const std::string& given) {
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nN:" + family + ";" + given +
               ";;;\r\nFN:" + given + " " + family + "\r\nEMAIL:li@example.com\r\nEND:VCARD\r\n";
    };
    const std::string li = card("c1", "\xE6\x9D\x8E", "\xE5\xB0\x8F\xE6\x98\x8E");   // 李 小明
    const std::string wang = card("c1", "\xE7\x8E\x8B", "\xE5\xB0\x8F\xE6\x98\x8E"); // 王 小明
    const std::string zhao = card("c2", "\xE8\xB5\xB5", "\xE5\xB0\x8F\xE6\x98\x8E"); // 赵 小明
    const ContactRecord lost = Record({"??", "?", "", "", "", "", "", "", "li@example.com"});
    SaveBook({kAnn});
    ASSERT_EQ(Sync().status, 0);
    WriteTestFile("dir/c1.vcf", li);
    CommandResult r = Sync();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Book(), (std::vector<ContactRecord>{kAnn, lost}));
    WriteTestFile("li.vcf", li);
    WriteTestFile("zhao.vcf", zhao);
    r = RunCommand({"import", "li.vcf"});
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "addressbook import: 0 imported, 1 skipped as duplicates");
    // Changed in DIR to another name of the same bytes: the contact stays one, now known by
    // that name.
    WriteTestFile("dir/c1.vcf", wang);
    r = Sync();
    ASSERT_EQ(r.status, 0) << r.err;
    WriteTestFile("wang.vcf", wang);
    r = RunCommand({"import", "wang.vcf", "zhao.vcf"});
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "addressbook import: 1 imported, 1 skipped as duplicates");
    EXPECT_EQ(Book(), (std::vector<ContactRecord>{kAnn, lost, lost}));
}

TEST_F(VdirSyncTest, AStateLineThatDoesNotReadIsSkippedAndItsCardFindsItsContactAgain) {
    SaveBook({kAnn, kBob, kDee});
    ASSERT_EQ(Sync().status, 0);
    std::string state = ReadFileBytes("dir/.addressbook-sync");
    const std::size_t third = state.find('\n', state.find('\n', state.find('\n') + 1) + 1);
    state.insert(third + 1, "garbage\tline\n");
    WriteTestFile("dir/.addressbook-sync", state);
    const CommandResult r = Sync();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "addressbook sync: dir: " + kSummaryUnchanged +
                         "3 unchanged\n  .addressbook-sync: line 4 does not read; skipped\n");
    EXPECT_EQ(Book(), (std::vector<ContactRecord>{kAnn, kBob, kDee}));
    ExpectAgree("after a bad state line");
}

// File names are the peer's: the state holds any of them, a tab, a line feed or a backslash
// in it too, so an edit of the contact afterwards still finds its card.
TEST_F(VdirSyncTest, ACardFileNamedWithATabOrALineFeedKeepsItsContactThroughEdits) {
    for (const std::string name : {"a\tb.vcf", "a\nb.vcf", "a\\tb.vcf"}) {
        SCOPED_TRACE(name);
        ::system("rm -rf dir abook.csv");
        SaveBook({});
        ASSERT_EQ(::mkdir("dir", 0700), 0);
        WriteTestFile("dir/" + name, kPhoneCard);
        ASSERT_EQ(Sync().status, 0);
        std::vector<ContactRecord> book = Book();
        ASSERT_EQ(book.size(), 1u);
        SetField(book[0], ContactField::Email, "cy@new.example");
        SaveBook(book);
        const CommandResult r = Sync();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "addressbook sync: dir: book 0 added, 0 changed, 0 deleted; cards 1 "
                         "written, 0 removed, 0 unchanged\n");
        EXPECT_EQ(Book(), book);
        EXPECT_EQ(Cards(), std::vector<std::string>{name});
        ExpectAgree(name);
    }
}

TEST_F(VdirSyncTest, TwoSyncsAtOnceOneWaitsForNothingAndIsRefused) {
    SaveBook({kAnn, kBob});
    ASSERT_EQ(Sync().status, 0);
    SaveBook({kAnn, kBob, kDee});
    // A sync held after its first write (its pending state) while another starts.
    testsupport::Peer peer = testsupport::StartPeer([](int fromTest, int toTest) {
        static int in, out;
        in = fromTest;
        out = toTest;
        SyncWriteHook = [](int w) {
            if (w != 1) return;
            testsupport::SendByte(out, 'w');
            testsupport::ReceiveByte(in);
        };
        return Sync().status;
    });
    ASSERT_EQ(testsupport::ReceiveByte(peer.fromPeer), 'w');
    const CommandResult r = Sync();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "addressbook sync: dir: being synced by another address book (nothing was "
                     "synced)\n");
    testsupport::SendByte(peer.toPeer, 'g');
    EXPECT_EQ(testsupport::WaitPeer(peer), 0);
    ExpectAgree("after the first run");
    EXPECT_EQ(Book().size(), 3u);
}

TEST_F(VdirSyncTest, ASyncIsRefusedWhileAWindowHasTheBookAndWritesNothing) {
    SaveBook({kAnn});
    ASSERT_EQ(Sync().status, 0);
    SaveBook({kAnn, kBob});
    const int fd = ::open("abook.csv", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const CommandResult r = Sync();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "addressbook sync: abook.csv is open in another address book (nothing was "
                     "synced)\n");
    EXPECT_EQ(Cards().size(), 1u);
    // export --vdir only reads the book: it goes ahead.
    EXPECT_EQ(RunCommand({"export", "--vdir", "dir"}).status, 0);
    EXPECT_EQ(Cards().size(), 2u);
    ::close(fd);
}

} // namespace

} // namespace addressbook
