// contact_record.cpp: the contact record's procedures that are not templates: the trimmed value,
// the record from file-order values, comparison, and printing with control bytes escaped.
#include "contacts/contact_record.h"

#include <ios>

namespace addressbook {

std::string_view Trimmed(std::string_view field) {
    // An all-blank field gives an empty view; any other result points into the field's own bytes
    // and is good only while they are.
    const std::size_t end = field.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view() : field.substr(0, end + 1);
}

ContactRecord RecordFromFileOrder(const FileOrderValues& values) {
    ContactRecord record;
    std::size_t i = 0;
    // Values are matched by the visiting order, not the struct's: values[1] goes to LastName,
    // though MiddleInitial is the second member.
    ForEachFieldInFileOrder(record, [&values, &i](auto& field) {
        field = values[i++];
        return true;
    });
    return record;
}

bool operator==(const ContactRecord& a, const ContactRecord& b) {
    return a.FirstName == b.FirstName && a.MiddleInitial == b.MiddleInitial &&
           a.LastName == b.LastName && a.HomePhone == b.HomePhone &&
           a.AddressLine1 == b.AddressLine1 && a.AddressLine2 == b.AddressLine2 &&
           a.WorkPhone == b.WorkPhone && a.Employer == b.Employer && a.Email == b.Email;
}

std::ostream& operator<<(std::ostream& os, const ContactRecord& record) {
    ForEachFieldInFileOrder(record, [&os](const auto& field) {
        os << '[';
        for (const char ch : field.view()) {
            // Where char is signed, a byte of 128 or more would be negative and be escaped as a
            // control byte.
            const auto code = static_cast<unsigned char>(ch);
            // The hex code is not padded with zeros: byte 10 prints as \xa.
            if (code < 32)
                os << "\\x" << std::hex << int(code) << std::dec;
            else
                os << ch;
        }
        os << ']';
        return true;
    });
    return os;
}

} // namespace addressbook
