// command_parts.h: the pieces of commands.cpp that the vdir mirror shares with export and
// import: messages, reading and replacing files, the book, and the import's merge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/contact_record.h"
#include "exchange/mapping.h"

namespace addressbook {
namespace command_parts {

int Fail(const char* command, const std::string& message);
std::string ErrnoMessage(int err);
bool ReadInput(const std::string& name, std::string& data, std::string& error);
bool ReplaceFile(const std::string& path, std::string_view data, std::string& error);
bool LoadBook(std::string& error, bool missingIsEmpty);
bool EndsWithNoCase(const std::string& text, std::string_view suffix);

enum class Format { Auto, Vcard4, Vcard3, Csv };

struct BookMerger {
    std::vector<std::size_t> table;
    std::vector<std::uint64_t> hashes; // of Contacts[i]
    int imported = 0, duplicates = 0;

    void Start();
    std::size_t Add(const ContactRecord& record);

  private:
    std::size_t& SlotOf(const ContactRecord& record, std::uint64_t hash);
    void Grow();
};

struct Incoming {
    int file = 0;
    std::string uid;
    std::size_t index = 0;
};

bool ReadIncoming(const std::string& name, std::string_view data, Format format, BookMerger& book,
                  ImportNotes& notes, std::string& error, std::vector<Incoming>* track,
                  int fileIndex);
int BeginImport(bool dryRun, BookMerger& book);
int FinishImport(const BookMerger& book, const ImportNotes& notes, bool dryRun);

} // namespace command_parts
} // namespace addressbook
