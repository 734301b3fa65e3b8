// A contacts file as the CSV import reads it (the first record a header,
// each other one a contact or nothing), and the contacts it yields written
// out again as the CSV and vCard exports write them: an export of n
// contacts reads back as a header and n records, each with its contact's
// name (white space aside: the import trims it before it takes off quotes,
// so that white space the quotes held may be trimmed only the second time;
// a name holding a control character may lose it to the same trimming
// behind a formula's neutralizing apostrophe, and is not compared).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/exchange_formats.h"
#include "database/white_space.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<database::Contact> contacts;
    bool header = true;
    database::for_each_csv_record(text, [&](const database::CsvRecord& record) {
        if (std::exchange(header, false)) return;
        if (auto contact = database::contact_from_csv_record(record)) contacts.push_back(std::move(*contact));
    });
    (void)database::contacts_vcard(contacts);
    const auto written = database::contacts_csv(contacts);
    const auto records = database::read_csv_records(written);
    if (records.size() != contacts.size() + 1) {
        std::fprintf(stderr, "%zu contacts written read back as %zu records\n", contacts.size(), records.size());
        std::abort();
    }
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        const std::string_view trimmed = database::trim_white_space(contacts[i].name);
        const std::string& name = contacts[i].name;
        const bool control = std::any_of(name.begin(), name.end(),
                                         [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
        if (trimmed.empty() || control) continue;
        const auto again = database::contact_from_csv_record(records[i + 1]);
        if (!again || database::trim_white_space(again->name) != trimmed) {
            std::fprintf(stderr, "contact %zu does not read back with its name from:\n", i);
            std::fwrite(written.data(), 1, written.size(), stderr);
            std::abort();
        }
    }
    return 0;
}
