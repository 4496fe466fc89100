// card_update.h: a card brought to a contact's nine fields in place: the properties the
// fields map to are changed where their field differs, and every other byte stays.
#pragma once

#include <string>
#include <string_view>

#include "contacts/contact_record.h"

namespace addressbook {

// Makes out the card of card (one vCard, as a file holds it) made to read as record: for each
// field whose value in the card differs, the property it is read from (the first N and FN,
// the home and work TEL as the import picks them, the ADR it picks, the first ORG and EMAIL)
// gets the new value with its group and parameters (a charset or encoding goes: the value is
// written as plain UTF-8); a blank field removes its property, a field the card lacks adds one
// before END:VCARD. Other lines, parameters, groups and line ends stay byte for byte; a card
// already equal is out unchanged. readsAs is what out reads as (record, but for a card whose
// other properties take a removed one's place). False when card is not exactly one vCard, or
// when its lines defeat the rewrite (the new card would not read as record: a property that
// names quoted-printable outside its encoding, a bare carriage return at a fold), and for a
// card of a group.
bool UpdateCardFields(std::string_view card, const ContactRecord& record, std::string& out,
                      ContactRecord& readsAs);

// What a file's bytes read as, when they hold exactly one vCard of a contact. False for a card
// of a group (KIND:group), which the book cannot hold, with *group set when given. original,
// when given, gets the card's text where code page 437 lost some of it
// (ImportNotes::lastOriginal), else nothing.
bool RecordOfCard(std::string_view card, ContactRecord& record, bool* group = nullptr,
                  std::string* original = nullptr);

} // namespace addressbook
