// fuzz_card_update.cpp: libFuzzer target on changing a card in place. Any card that reads
// must come back byte for byte when brought to the record it already reads as, and brought to
// a record with one field changed it must still be one card and read as that record (or be
// refused, which leaves the card alone).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "contacts/contact_record.h"
#include "exchange/card_update.h"

namespace {

using addressbook::ContactField;
using addressbook::ContactRecord;

void Check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view card(reinterpret_cast<const char*>(data), size);
    ContactRecord now;
    if (!addressbook::RecordOfCard(card, now)) return 0;
    std::string out;
    ContactRecord reads;
    Check(addressbook::UpdateCardFields(card, now, out, reads));
    Check(out == card && reads == now);
    for (int f = 0; f < 9; ++f) {
        const auto field = static_cast<ContactField>(f);
        ContactRecord changed = now;
        addressbook::SetField(changed, field, f == 1 ? "Q" : "Fuzz 1");
        if (changed == now) continue;
        // Refused only for cards whose raw lines defeat a rewrite; else it must hold.
        if (!addressbook::UpdateCardFields(card, changed, out, reads)) continue;
        ContactRecord again;
        Check(addressbook::RecordOfCard(out, again) && again == reads);
        Check(reads == changed);
    }
    return 0;
}
