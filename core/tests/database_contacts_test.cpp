// The contact store: the record's JSON reading, listing and searching,
// the upsert's fixed origin, and naming callers from their numbers.

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/store_records.h"
#include "database/contacts.h"
#include "support/store_fixture.h"

namespace {

using database::Contact;
using ::testing::ElementsAre;
using nlohmann::json;

// Fields not passed keep the record's defaults: not provisioned, lamp off and source "local", as
// the JSON test below spells out.
Contact contact(std::string id, std::string name, std::optional<std::string> extension = std::nullopt,
                std::optional<std::string> phone = std::nullopt) {
    Contact c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.extension = std::move(extension);
    c.phone = std::move(phone);
    return c;
}

// Contacts go in through the upsert and come back as names, so a listing test checks order and
// matches together. Rows that the upsert cannot produce, such as ones with wrongly typed columns,
// are written through open_raw().
class ContactsTest : public testsupport::StoreTest {
protected:
    void save(const Contact& c) {
        auto status = database::upsert_contact(c, db());
        ASSERT_TRUE(status) << status.message();
    }
    std::vector<std::string> names(std::optional<std::string> search, std::int64_t limit = 200,
                                   std::int64_t offset = 0) {
        auto listed = database::list_contacts(search, limit, offset, db());
        // The failure is recorded here and an empty list returned, so a test expecting no names
        // still fails when the query does.
        EXPECT_TRUE(listed) << listed.message();
        std::vector<std::string> result;
        if (listed)
            for (const auto& c : *listed) result.push_back(c.name);
        return result;
    }
};

TEST(ContactJson, WritesEveryKeyInOrderAndReadsItBack) {
    Contact full = contact("c-1", "Ana", "201", "+55 11 4000-1234");
    full.email = "ana@example.com";
    // An empty text and an absent value are different: this one must be written as "" and read
    // back as "", not as null.
    full.department = "";
    full.avatar_url = "https://example.com/a.png";
    full.speed_dial = "1";
    full.is_provisioned = true;
    full.blf_enabled = true;
    full.source = "provisioned";
    EXPECT_EQ(api::Codec<database::Contact>::encode(full).dump(),
              R"({"id":"c-1","name":"Ana","extension":"201","phone":"+55 11 4000-1234","email":"ana@example.com",)"
              R"("department":"","avatarUrl":"https://example.com/a.png","speedDial":"1","isProvisioned":true,)"
              R"("blfEnabled":true,"source":"provisioned"})");
    // Goes through the dumped text and the parser, so the record is rebuilt from real JSON rather
    // than from the encoder's in-memory value.
    auto back = api::Codec<database::Contact>::decode(json::parse(api::Codec<database::Contact>::encode(full).dump()));
    ASSERT_TRUE(back) << back.message();
    EXPECT_EQ(*back, full) << "an empty department stays an empty text";

    EXPECT_EQ(api::Codec<database::Contact>::encode(contact("c-2", "Bo")).dump(),
              R"({"id":"c-2","name":"Bo","extension":null,"phone":null,"email":null,"department":null,)"
              R"("avatarUrl":null,"speedDial":null,"isProvisioned":false,"blfEnabled":false,"source":"local"})");
}

TEST(ContactJson, RefusesWhatTheRecordDoesNotAllow) {
    // These five keys are the required ones. Optional fields such as phone may be left out
    // altogether.
    const json minimal = {{"id", "c"}, {"name", "n"}, {"isProvisioned", false}, {"blfEnabled", false},
                          {"source", "local"}};
    struct Case {
        json value;
        std::string error;
    };
    // Each object case copies the minimal record and spoils it. With two keys removed, the error
    // names isProvisioned, the earlier in the record's order. A number is not taken for a boolean
    // or a text, and null is refused for the required name.
    const std::vector<Case> cases = {
        {json::array(), "invalid type: sequence, expected struct Contact"},
        {nullptr, "invalid type: null, expected struct Contact"},
        {[&] { auto v = minimal; v.erase("source"); return v; }(), "missing field `source`"},
        {[&] { auto v = minimal; v.erase("isProvisioned"); v.erase("blfEnabled"); return v; }(),
         "missing field `isProvisioned`"},
        {[&] { auto v = minimal; v["blfEnabled"] = 1; return v; }(),
         "invalid type: integer `1`, expected a boolean"},
        {[&] { auto v = minimal; v["phone"] = 4000; return v; }(), "invalid type: integer `4000`, expected a string"},
        {[&] { auto v = minimal; v["name"] = nullptr; return v; }(), "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        auto read = api::Codec<database::Contact>::decode(c.value);
        ASSERT_FALSE(read) << c.value.dump();
        EXPECT_EQ(read.message(), c.error) << c.value.dump();
    }

    // Null is fine for an optional field and reads as absent, and a key that the record does not
    // know is ignored.
    auto lenient = minimal;
    lenient["phone"] = nullptr;
    lenient["unknownKey"] = 5;
    auto read = api::Codec<database::Contact>::decode(lenient);
    ASSERT_TRUE(read) << read.message();
    EXPECT_FALSE(read->phone);
}

TEST_F(ContactsTest, ListsByNameIgnoringAsciiCaseAndSearchesNameExtensionAndPhone) {
    save(contact("1", "bob", "201"));
    save(contact("2", "Alice", std::nullopt, "+55 11 4000-1234"));
    save(contact("3", "carol", "a_c"));
    save(contact("4", "\xc3\xa9lodie"));  // élodie
    auto with_email = contact("5", "Dan");
    with_email.email = "findme@example.com";
    save(with_email);

    // Byte order would put Dan before bob, so this order shows that ASCII case is ignored. The
    // accented name comes last because its first byte is above all ASCII letters.
    EXPECT_THAT(names(std::nullopt), ElementsAre("Alice", "bob", "carol", "Dan", "\xc3\xa9lodie"));
    EXPECT_EQ(names(std::string("")), names(std::nullopt)) << "the empty search matches every contact";
    EXPECT_THAT(names(std::string("ALICE")), ElementsAre("Alice"));
    EXPECT_THAT(names(std::string("4000")), ElementsAre("Alice")) << "the phone is searched";
    EXPECT_THAT(names(std::string("20")), ElementsAre("bob")) << "the extension is searched";
    EXPECT_THAT(names(std::string("findme")), ElementsAre()) << "the e-mail is not searched";
    EXPECT_THAT(names(std::string("b_b")), ElementsAre("bob")) << "an underscore matches any one character";
    EXPECT_THAT(names(std::string("\xc3\x89")), ElementsAre()) << "non-ASCII letters keep their case";

    // Skips Alice and takes the next two; the page is cut after sorting by name.
    EXPECT_THAT(names(std::nullopt, 2, 1), ElementsAre("bob", "carol"));
    EXPECT_THAT(names(std::nullopt, -1, 3), ElementsAre("Dan", "\xc3\xa9lodie")) << "a negative limit is no limit";
}

TEST_F(ContactsTest, UpsertUpdatesFieldsButNeverTheOrigin) {
    Contact provisioned = contact("p-1", "Central", "100");
    provisioned.is_provisioned = true;
    provisioned.source = "provisioned";
    save(provisioned);

    // Tries to turn a provisioned contact into a local one while changing its name, extension,
    // phone and lamp flag.
    Contact edited = contact("p-1", "Central desk", "101", "3333");
    edited.blf_enabled = true;
    edited.is_provisioned = false;
    edited.source = "local";
    save(edited);

    // The result has two layers: the outer one tells whether the query worked, the inner one
    // whether a row was found. Both are checked before the contact is read.
    auto stored = database::find_contact("p-1", db());
    ASSERT_TRUE(stored) << stored.message();
    ASSERT_TRUE(*stored);
    // Only the two origin fields differ from what was saved; the rest must come from the edit.
    Contact expected = edited;
    expected.is_provisioned = true;
    expected.source = "provisioned";
    EXPECT_EQ(**stored, expected);

    auto raw = open_raw();
    EXPECT_EQ(raw.value("SELECT created_at IS NOT NULL AND updated_at IS NOT NULL FROM contacts"), "1");

    auto missing = database::find_contact("P-1", db());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing) << "ids compare byte for byte";

    ASSERT_TRUE(database::delete_contact("p-1", db()));
    ASSERT_TRUE(database::delete_contact("p-1", db())) << "deleting an unknown id succeeds";
    EXPECT_EQ(raw.value("SELECT count(*) FROM contacts"), "0");
}

TEST_F(ContactsTest, AnUnreadableRowFailsTheListButNotCallerNaming) {
    save(contact("1", "Ana", "201"));
    // SQLite accepts the text 'yes' in this column, but reading it as a flag fails. One such row
    // makes the whole list fail instead of being left out.
    open_raw().exec("INSERT INTO contacts (id, name, extension, blf_enabled) VALUES ('2', 'Bad', '202', 'yes')");
    auto listed = database::list_contacts(std::nullopt, 200, 0, db());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.message(), "Invalid column type Text at index: 9, name: blf_enabled");
    // Naming a caller still works for the same row, so a bad lamp flag does not cost the user the
    // name.
    EXPECT_EQ(database::contact_name_index("202", db()), "Bad");

    // The first two rows hold a blob where text belongs, one as name and one as phone. Both come
    // before Eve, so she is the answer only if they are passed over rather than ending the search.
    open_raw().exec("INSERT INTO contacts (id, name, phone) VALUES ('3', x'00ff', '5555')");
    open_raw().exec("INSERT INTO contacts (id, name, phone) VALUES ('3b', 'Blob phone', x'35353535')");
    open_raw().exec("INSERT INTO contacts (id, name, phone) VALUES ('4', 'Eve', '5555')");
    EXPECT_EQ(database::contact_name_index("5555", db()), "Eve") << "the blob-named and blob-numbered rows are skipped";
}

TEST_F(ContactsTest, BusyLampListHoldsOnlyLampsWithAnExtension) {
    auto lamp = [](std::string id, std::optional<std::string> extension, bool on) {
        Contact c = contact(id, "n" + id, std::move(extension));
        c.blf_enabled = on;
        return c;
    };
    // The five contacts combine the flag with a filled, empty or absent extension. Only 1 and 5
    // have both the flag and a usable extension.
    save(lamp("1", "201", true));
    save(lamp("2", "", true));
    save(lamp("3", std::nullopt, true));
    save(lamp("4", "204", false));
    save(lamp("5", "205", true));
    auto listed = database::list_blf_contacts(db());
    ASSERT_TRUE(listed) << listed.message();
    std::vector<std::string> extensions;
    // Reading the extension without a check relies on the list leaving out contacts that have
    // none.
    for (const auto& c : *listed) extensions.push_back(*c.extension);
    EXPECT_THAT(extensions, ::testing::UnorderedElementsAre("201", "205"));
}

TEST_F(ContactsTest, NamesCallersByExactThenSuffixDigits) {
    // The first three contacts share digits on purpose: 4000 also occurs inside the two longer
    // phones, and 40001234 is the end of 551140001234. That makes the exact, suffix and row-order
    // rules give different answers.
    save(contact("1", "Ext 4000", "4000"));
    save(contact("2", "Office", std::nullopt, "+55 11 4000-1234"));
    save(contact("3", "Short", std::nullopt, "4000-1234"));
    save(contact("4", "Tiny", "123"));
    save(contact("5", "Shop", std::nullopt, "(21) 98888-7777"));

    struct Case {
        std::string number;
        std::optional<std::string> name;
        const char* why;
    };
    // Numbers are compared by digits, exact matches first, then by suffix in either direction. For
    // example, 011 4000-1234 becomes 01140001234, which ends with Short's 40001234, while
    // 988887777 is itself the end of Shop's 21988887777. The number 23 would end Tiny's 123 but is
    // too short for a suffix match.
    const std::vector<Case> cases = {
        {"sip:4000", "Ext 4000", "a URI prefix is dropped; the extension matches exactly"},
        {"4000-1234", "Short", "an exact phone match wins over the longer phone's suffix"},
        {"+55 11 4000-1234", "Office", "exact digits of the full number"},
        {"011 4000-1234", "Short", "the stored phone forms the end of the number"},
        {"1234", "Office", "the first suffix match in row order"},
        {"123", "Tiny", "three digits can still match exactly"},
        {"23", std::nullopt, "three digits or fewer never match by suffix"},
        {"98888 7777", "Shop", "a stored phone ending with the number"},
        {"+55 (21) 98888-7777", "Shop", "brackets and blanks are ignored"},
        {"", std::nullopt, "no digits"},
        {"abc", std::nullopt, "no digits"},
        {"\xd9\xa4\xd9\xa0\xd9\xa0\xd9\xa0", std::nullopt, "Arabic-Indic digits are not digits here"},
        {"5550000", std::nullopt, "nobody"},
    };
    for (const auto& c : cases) EXPECT_EQ(database::contact_name_index(c.number, db()), c.name) << c.number << ": " << c.why;

    // A page of numbers named at once answers what each look-up alone does, in order.
    std::vector<std::string> numbers;
    for (const auto& c : cases) numbers.push_back(c.number);
    const auto names = database::contact_names_index(numbers, db());
    // The sizes must agree before the loop indexes both lists; one answer per number is part of
    // the contract.
    ASSERT_EQ(names.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(names[i], cases[i].name) << cases[i].number;
}

TEST_F(ContactsTest, NameLookupAnswersNothingWhenTheQueryFails) {
    // Without the table the look-up query must fail. The result is the same as for an unknown
    // caller, so a caller of these functions cannot tell the two apart.
    open_raw().exec("DROP TABLE contacts");
    EXPECT_EQ(database::contact_name_index("4000", db()), std::nullopt);
    // Even on failure there is one empty answer for each number, so results can still be paired
    // with their numbers by index.
    EXPECT_EQ(database::contact_names_index({"4000", "x"}, db()),
              (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
}

TEST_F(ContactsTest, TwoContactsWithOnePhoneNameTheCallerByTheFirstRow) {
    save(contact("1", "First", std::nullopt, "5555"));
    save(contact("2", "Second", std::nullopt, "5555"));
    // Both phones match exactly, so the row order alone decides.
    EXPECT_EQ(database::contact_name_index("5555", db()), "First");
}

}  // namespace
