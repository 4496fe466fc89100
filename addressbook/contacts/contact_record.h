// contact_record.h: the address book's contact record: nine fixed-width fields, their names,
// visiting them in the record's or the file's order, and printing a record for tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace addressbook {

// ---- The record ------------------------------------------------------------------------------
// A text of exactly Width bytes, always full. The only way to give it a value is the width
// rule: a shorter value is padded with blanks on the right, a longer one is cut at Width.
template <std::size_t Width> class FixedText {
  public:
    static constexpr std::size_t width = Width;

    FixedText() { bytes_.fill(' '); } // all blanks
    // Explicit, so that a text is never compared with a field as if it were one.
    explicit FixedText(std::string_view value) { Assign(value); }
    FixedText& operator=(std::string_view value) {
        Assign(value);
        return *this;
    }
    FixedText& operator=(const char* value) { return *this = std::string_view(value); }
    FixedText& operator=(const std::string& value) { return *this = std::string_view(value); }

    std::string_view view() const { return std::string_view(bytes_.data(), Width); }
    std::string str() const { return std::string(bytes_.data(), Width); }

    friend bool operator==(const FixedText& a, const FixedText& b) { return a.bytes_ == b.bytes_; }
    friend bool operator!=(const FixedText& a, const FixedText& b) { return !(a == b); }
    friend std::ostream& operator<<(std::ostream& os, const FixedText& t) { return os << t.view(); }

  private:
    void Assign(std::string_view value) {
        if (value.size() >= Width) {
            // Through a copy of fixed size (which compiles to a few moves): the value may
            // be a view of this very field.
            std::array<char, Width> head;
            std::memcpy(head.data(), value.data(), Width);
            bytes_ = head;
            return;
        }
        if (!value.empty()) std::memmove(bytes_.data(), value.data(), value.size());
        std::memset(bytes_.data() + value.size(), ' ', Width - value.size());
    }
    std::array<char, Width> bytes_;
};

constexpr std::size_t kFirstNameWidth = 15, kMiddleInitialWidth = 2, kLastNameWidth = 20,
                      kHomePhoneWidth = 20, kAddressLineWidth = 50, kWorkPhoneWidth = 20,
                      kEmployerWidth = 25, kEmailWidth = 70;
// The bytes of a record's line as the program saves it: its nine values at their widths, each
// in quotes, eight commas and CR LF.
constexpr std::size_t kSavedLineSize = kFirstNameWidth + kMiddleInitialWidth + kLastNameWidth +
                                       kHomePhoneWidth + 2 * kAddressLineWidth + kWorkPhoneWidth +
                                       kEmployerWidth + kEmailWidth + 9 * 2 + 8 + 2;

// Nine fixed-width fields, held inside the record itself: a list of records is one block.
struct ContactRecord {
    FixedText<kFirstNameWidth> FirstName;
    FixedText<kMiddleInitialWidth> MiddleInitial;
    FixedText<kLastNameWidth> LastName;
    FixedText<kHomePhoneWidth> HomePhone;
    FixedText<kAddressLineWidth> AddressLine1;
    FixedText<kAddressLineWidth> AddressLine2;
    FixedText<kWorkPhoneWidth> WorkPhone;
    FixedText<kEmployerWidth> Employer;
    FixedText<kEmailWidth> Email;
};
static_assert(sizeof(ContactRecord) == 272, "a record is its nine field widths, nothing more");

// A field's value without the blanks the width rule pads it with on the right (a value's own
// blanks on the left stay): how the list, the forms, the messages and the exchange show it.
std::string_view Trimmed(std::string_view field);

// A record with every field blank at its full width.
inline ContactRecord BlankRecord() {
    return ContactRecord{};
}

// The fields by name, in the record's own order, for tables of screen positions.
enum class ContactField {
    FirstName,
    MiddleInitial,
    LastName,
    HomePhone,
    AddressLine1,
    AddressLine2,
    WorkPhone,
    Employer,
    Email
};

// Calls visit(field) on record's field named by which; returns what visit returns.
template <class Record, class Visit>
decltype(auto) VisitField(Record& record, ContactField which, Visit&& visit) {
    switch (which) {
    case ContactField::FirstName:
        return visit(record.FirstName);
    case ContactField::MiddleInitial:
        return visit(record.MiddleInitial);
    case ContactField::LastName:
        return visit(record.LastName);
    case ContactField::HomePhone:
        return visit(record.HomePhone);
    case ContactField::AddressLine1:
        return visit(record.AddressLine1);
    case ContactField::AddressLine2:
        return visit(record.AddressLine2);
    case ContactField::WorkPhone:
        return visit(record.WorkPhone);
    case ContactField::Employer:
        return visit(record.Employer);
    case ContactField::Email:
        break;
    }
    return visit(record.Email);
}

// The field's text at its full width.
inline std::string_view FieldText(const ContactRecord& record, ContactField which) {
    return VisitField(record, which, [](const auto& field) { return field.view(); });
}
// Gives the field value by the width rule.
inline void SetField(ContactRecord& record, ContactField which, std::string_view value) {
    VisitField(record, which, [value](auto& field) { field = value; });
}

// Calls visit(field) on each field of record in the file's order (FirstName, LastName,
// MiddleInitial, HomePhone, AddressLine1, AddressLine2, WorkPhone, Employer, Email) while
// visit returns true; true when every call did.
template <class Record, class Visit> bool ForEachFieldInFileOrder(Record& record, Visit&& visit) {
    return visit(record.FirstName) && visit(record.LastName) && visit(record.MiddleInitial) &&
           visit(record.HomePhone) && visit(record.AddressLine1) && visit(record.AddressLine2) &&
           visit(record.WorkPhone) && visit(record.Employer) && visit(record.Email);
}

// The nine values of a record in the file's order: FirstName, LastName, MiddleInitial,
// HomePhone, AddressLine1, AddressLine2, WorkPhone, Employer, Email.
using FileOrderValues = std::array<std::string, 9>;

// The record nine file-order values give, each by the width rule.
ContactRecord RecordFromFileOrder(const FileOrderValues& values);

// Records compare field by field; they print as their fields in file order, each in
// brackets with control bytes escaped, so a test failure shows blanks and stray bytes.
bool operator==(const ContactRecord& a, const ContactRecord& b);
inline bool operator!=(const ContactRecord& a, const ContactRecord& b) {
    return !(a == b);
}
std::ostream& operator<<(std::ostream& os, const ContactRecord& record);

} // namespace addressbook
