// contact_writer.h: what the contact file's writers (AppendContact, SaveContacts in
// contact_file.h) write: a saved record's line, and what an append puts before its line.
#pragma once

#include <string>
#include <string_view>

#include "contacts/contact_file.h"
#include "contacts/contact_reader.h"

namespace addressbook {

// Appends the line SaveContacts writes for record: every field at its full width, in quotes,
// without the bytes a value in the file cannot carry (double quote, byte 26), CR LF.
void AppendSavedLine(std::string& out, const ContactRecord& record);

// What AppendContact writes before its line when the data ends as end: nothing after a
// closed item, else the bytes that close the open one and end its line.
std::string_view AppendLeadIn(DataEnd end);

} // namespace addressbook
