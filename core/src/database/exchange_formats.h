#pragma once
// The texts the user exchanges with other programs: the call history as CSV,
// the contacts as CSV and as vCard 3.0, and contacts read back from CSV.
// Pure functions over records; listing and storing is the caller's work.
// Every line written ends with a single LF; nothing precedes the first line.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/call_history.h"
#include "database/contacts.h"

namespace database {

// A field holding a comma, a double quote, a carriage return or a line feed
// goes between double quotes with its quotes doubled; any other field is left
// as it is.
std::string csv_escape(std::string_view field);

// A text that a spreadsheet would run as a formula (it begins with "=", "+",
// "-", "@", a tab or a carriage return) gets a leading apostrophe, so a
// caller's display name from the network cannot run anything when the
// export is opened. So does such a text behind apostrophes of its own
// ("'=1" becomes "''=1"), so that restore_formula can tell the mark from
// the text and every text reads back as it was. A plain phone number (only
// digits, blanks and "+-()./", at least one digit) is left as it is.
std::string neutralize_formula(std::string_view field);

// Undoes neutralize_formula: one apostrophe goes from a text that begins
// with apostrophes followed by one of the formula characters.
std::string_view restore_formula(std::string_view field);

// "direction,remote_number,remote_name,started_at,ended_at,duration_seconds"
// and one line per entry, in the given order; the remote number and name,
// which come from the network, through neutralize_formula.
std::string history_csv(const std::vector<CallHistoryEntry>& entries);

// "name,extension,phone,email,department" and one line per contact; every
// field through neutralize_formula, then csv_escape.
std::string contacts_csv(const std::vector<Contact>& contacts);

// One card per contact: BEGIN, VERSION:3.0, FN, then TEL, EMAIL,
// X-EXTENSION and ORG for the values present (an empty one included), END.
// Backslash, comma, semicolon and line breaks in values are escaped as
// vCard 3.0 asks, so no value can end its line or start a card.
std::string contacts_vcard(const std::vector<Contact>& contacts);

// One CSV field as the reader found it; `quoted` tells a field written
// between double quotes from a bare one.
struct CsvField {
    std::string text;
    bool quoted = false;
};
using CsvRecord = std::vector<CsvField>;

// RFC 4180 records: fields between double quotes may hold commas, doubled
// quotes and line breaks; records end at LF or CR LF outside quotes (a bare
// CR is text). A final line end starts no record. Forgiving with sloppy
// files: a quote inside a bare field is text, text after a closing quote is
// appended, and a quoted field that no quote closes at a field's end (before
// a comma, a line end or the end of the text) ends with its line, so that a
// stray quote costs its own row and not every later one.
std::vector<CsvRecord> read_csv_records(std::string_view text);
// The same records handed to `each` one at a time, in order; the record it
// is handed lasts until it returns.
void for_each_csv_record(std::string_view text, const std::function<void(const CsvRecord&)>& each);

// The contact a data record of the contacts CSV describes, or none when its
// name is empty. Every field is trimmed of Unicode white space; a bare field
// also loses the double quotes at its ends and the white space they held in;
// then restore_formula takes the export's mark off. Fields two to five are the
// extension, phone, e-mail and department (empty or missing: absent); later
// fields are ignored. The id is left empty for the caller to choose, the
// source is "csv", no lamp, not provisioned.
std::optional<Contact> contact_from_csv_record(const CsvRecord& record);

}  // namespace database
