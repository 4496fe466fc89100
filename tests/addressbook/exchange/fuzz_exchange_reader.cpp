// fuzz_exchange_reader.cpp: libFuzzer target on the vCard and CSV readers of the exchange
// subcommands. Any bytes must read (or be refused) without harm, and every record a card or
// row gives must come back unchanged through the vCard 4.0, vCard 3.0 and CSV writers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/csv.h"
#include "exchange/mapping.h"
#include "exchange/vcard.h"

namespace {

using addressbook::ContactRecord;

std::vector<ContactRecord> ReadCards(std::string_view data) {
    std::vector<ContactRecord> records;
    addressbook::ImportNotes notes;
    addressbook::VcardError error;
    addressbook::ReadVcards(
        data,
        [&](const addressbook::Vcard& card) {
            records.push_back(addressbook::ContactFromVcard(card, "fuzz", card.line, notes));
        },
        error);
    return records;
}

std::vector<ContactRecord> ReadRows(std::string_view data, char separator = ',') {
    std::vector<ContactRecord> records;
    addressbook::ImportNotes notes;
    addressbook::CsvColumns columns;
    bool header = false;
    std::string problem;
    addressbook::CsvError error;
    addressbook::CsvOptions options;
    options.separator = separator;
    addressbook::ReadCsvRows(
        data,
        [&](const std::vector<std::string>& row, int line) {
            if (!header) {
                header = addressbook::CsvColumnsFromHeader(row, columns, problem);
                return;
            }
            if (!addressbook::IsBlankCsvRow(row))
                records.push_back(
                    addressbook::ContactFromCsvRow(row, columns, "fuzz", line, notes));
        },
        error, options);
    return records;
}

// Every record written by each writer reads back as itself.
void CheckRoundTrips(const std::vector<ContactRecord>& records) {
    for (const ContactRecord& record : records) {
        for (const auto version : {addressbook::VcardVersion::V4, addressbook::VcardVersion::V3}) {
            std::string card;
            addressbook::AppendContactVcard(card, record, version, "uid");
            const std::vector<ContactRecord> back = ReadCards(card);
            if (back.size() != 1 || back[0] != record) std::abort();
        }
        std::string csv;
        addressbook::AppendContactCsvHeader(csv);
        addressbook::AppendContactCsvRow(csv, record);
        const std::vector<ContactRecord> back = ReadRows(csv);
        // An empty record is a blank row, which is no contact.
        if (record == ContactRecord() ? !back.empty() : back.size() != 1 || back[0] != record)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    CheckRoundTrips(ReadCards(data));
    CheckRoundTrips(ReadRows(data));
    CheckRoundTrips(ReadRows(data, ';'));
    return 0;
}
