#include "database/exchange_formats.h"

#include <fmt/format.h>

#include "database/white_space.h"

namespace database {
namespace {

void append_line(std::string& out, std::string_view line) {
    out.append(line);
    out.push_back('\n');
}

constexpr std::string_view kFormulaStarts = "=+-@\t\r";

// Whether the text, after `apostrophes` or more leading apostrophes, begins
// with a character that makes a spreadsheet read it as a formula.
bool formula_after_apostrophes(std::string_view field, std::size_t apostrophes) {
    const std::size_t first_other = field.find_first_not_of('\'');
    const std::size_t leading = first_other == std::string_view::npos ? field.size() : first_other;
    return leading >= apostrophes && leading < field.size() && kFormulaStarts.find(field[leading]) != std::string_view::npos;
}

// Digits among blanks and the signs people write in numbers ("+55 11
// 4000-1234", "(11) 4000.1234", "4000/1234"): a spreadsheet reads such a
// cell as a number or as arithmetic on digits, never as a call into
// anything, so it stays as other programs expect to read it back.
bool is_plain_phone_number(std::string_view field) {
    bool has_digit = false;
    for (char c : field) {
        if (c >= '0' && c <= '9') {
            has_digit = true;
        } else if (std::string_view(" +-()./").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return has_digit;
}

std::string csv_text(std::string_view value) { return csv_escape(neutralize_formula(value)); }

std::string csv_optional(const std::optional<std::string>& value) { return value ? csv_text(*value) : std::string(); }

// vCard 3.0 (RFC 2426, 4): "\\", "\,", "\;" and "\n" stand for the
// characters themselves inside a value; CR LF and a bare CR count as one
// line break each.
std::string vcard_escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case ',': out += "\\,"; break;
            case ';': out += "\\;"; break;
            case '\r':
                if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
                out += "\\n";
                break;
            case '\n': out += "\\n"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

void append_vcard_line(std::string& out, std::string_view property, const std::optional<std::string>& value) {
    if (!value) return;
    out.append(property);
    out.push_back(':');
    append_line(out, vcard_escape(*value));
}

std::string clean_field(const CsvField& field) {
    std::string_view text = trim_white_space(field.text);
    if (!field.quoted) {
        while (!text.empty() && text.front() == '"') text.remove_prefix(1);
        while (!text.empty() && text.back() == '"') text.remove_suffix(1);
        // Blanks inside the stray quotes ("Ana \"") would be kept, and the
        // export, which trims nothing, would write a field that reads back
        // without them.
        text = trim_white_space(text);
    }
    return std::string(restore_formula(text));
}

std::optional<std::string> cleaned_optional(const CsvRecord& record, std::size_t index) {
    if (index >= record.size()) return std::nullopt;
    std::string text = clean_field(record[index]);
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::string csv_escape(std::string_view field) {
    // A bare carriage return ends a row for many readers, so it is quoted too.
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string neutralize_formula(std::string_view field) {
    if (!is_plain_phone_number(field) && formula_after_apostrophes(field, 0)) return "'" + std::string(field);
    return std::string(field);
}

std::string_view restore_formula(std::string_view field) {
    if (formula_after_apostrophes(field, 1)) field.remove_prefix(1);
    return field;
}

std::string history_csv(const std::vector<CallHistoryEntry>& entries) {
    std::string out;
    append_line(out, "direction,remote_number,remote_name,started_at,ended_at,duration_seconds");
    for (const auto& entry : entries) {
        append_line(out, fmt::format("{},{},{},{},{},{}", entry.direction, csv_text(entry.remote_number),
                                     csv_optional(entry.remote_name), entry.started_at.value_or(""),
                                     entry.ended_at.value_or(""), entry.duration_seconds));
    }
    return out;
}

std::string contacts_csv(const std::vector<Contact>& contacts) {
    std::string out;
    append_line(out, "name,extension,phone,email,department");
    for (const auto& contact : contacts) {
        append_line(out, fmt::format("{},{},{},{},{}", csv_text(contact.name), csv_optional(contact.extension),
                                     csv_optional(contact.phone), csv_optional(contact.email),
                                     csv_optional(contact.department)));
    }
    return out;
}

std::string contacts_vcard(const std::vector<Contact>& contacts) {
    std::string out;
    for (const auto& contact : contacts) {
        append_line(out, "BEGIN:VCARD");
        append_line(out, "VERSION:3.0");
        append_vcard_line(out, "FN", contact.name);
        append_vcard_line(out, "TEL", contact.phone);
        append_vcard_line(out, "EMAIL", contact.email);
        append_vcard_line(out, "X-EXTENSION", contact.extension);
        append_vcard_line(out, "ORG", contact.department);
        append_line(out, "END:VCARD");
    }
    return out;
}

namespace {

// Whether a quoted field still open at `from` is closed further on by a
// quote that ends a field: one followed by a comma, a line end or the end
// of the text. Doubled quotes are text. A quote followed by anything else
// opens another field or is a stray of its own, so it closes nothing.
bool closes_later(std::string_view text, std::size_t from) {
    for (std::size_t quote = text.find('"', from); quote != std::string_view::npos; quote = text.find('"', quote + 2)) {
        const std::size_t next = quote + 1;
        if (next < text.size() && text[next] == '"') continue;
        return next == text.size() || text[next] == ',' || text[next] == '\n' ||
               (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n');
    }
    return false;
}

}  // namespace

void for_each_csv_record(std::string_view text, const std::function<void(const CsvRecord&)>& each) {
    // The fields' places (and their text's storage) serve record after record.
    CsvRecord record;
    std::size_t fields = 0;  // fields of the current record that have ended
    CsvField* field = nullptr;
    bool in_quotes = false;
    // Whether the open quoted field is known to close on a later line.
    bool spans_lines = false;
    // Whether the current record has begun: text, a comma or a quote seen.
    bool record_started = false;

    const auto begin_field = [&] {
        if (fields == record.size()) record.emplace_back();
        field = &record[fields];
        field->text.clear();
        field->quoted = false;
    };
    const auto end_field = [&] {
        ++fields;
        begin_field();
    };
    const auto end_record = [&] {
        ++fields;
        record.resize(fields);
        each(record);
        fields = 0;
        record_started = false;
        begin_field();
    };

    begin_field();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_quotes) {
            if (c != '"') {
                // The run up to the next quote is text as it stands.
                const std::size_t quote = text.find('"', i);
                std::size_t stop = quote == std::string_view::npos ? text.size() : quote;
                const std::size_t line_end = text.find('\n', i);
                if (line_end < stop && !spans_lines && !(spans_lines = closes_later(text, line_end))) {
                    // A stray quote: the field ends with its line, which
                    // then ends the record as any line end does.
                    stop = line_end > i && text[line_end - 1] == '\r' ? line_end - 1 : line_end;
                    in_quotes = false;
                }
                field->text.append(text.data() + i, stop - i);
                i = stop - 1;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                field->text.push_back('"');
                ++i;
            } else {
                in_quotes = false;
            }
            continue;
        }
        if (c == ',') {
            record_started = true;
            end_field();
        } else if (c == '\n') {
            end_record();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            end_record();
            ++i;
        } else if (c == '"' && field->text.empty() && !field->quoted) {
            record_started = true;
            field->quoted = true;
            in_quotes = true;
            spans_lines = false;
        } else {
            record_started = true;
            // The run up to the next character with a meaning is text.
            const std::size_t special = text.find_first_of(",\n\r\"", i + 1);
            const std::size_t stop = special == std::string_view::npos ? text.size() : special;
            field->text.append(text.data() + i, stop - i);
            i = stop - 1;
        }
    }
    if (record_started || !field->text.empty()) end_record();
}

std::vector<CsvRecord> read_csv_records(std::string_view text) {
    std::vector<CsvRecord> records;
    for_each_csv_record(text, [&](const CsvRecord& record) { records.push_back(record); });
    return records;
}

std::optional<Contact> contact_from_csv_record(const CsvRecord& record) {
    if (record.empty()) return std::nullopt;
    Contact contact;
    contact.name = clean_field(record[0]);
    if (contact.name.empty()) return std::nullopt;
    contact.extension = cleaned_optional(record, 1);
    contact.phone = cleaned_optional(record, 2);
    contact.email = cleaned_optional(record, 3);
    contact.department = cleaned_optional(record, 4);
    contact.is_provisioned = false;
    contact.blf_enabled = false;
    contact.source = "csv";
    return contact;
}

}  // namespace database
