// The CSV and vCard texts: field escaping, the exports against golden files,
// and reading contacts back from CSV.

#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "commands/contact_commands.h"
#include "commands/history_commands.h"
#include "database/call_history.h"
#include "database/exchange_formats.h"
#include "support/store_fixture.h"

namespace {

using database::Contact;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Binary mode keeps the bytes as they are, so that line ends are compared exactly as written. A
// file that cannot be opened is reported by name here and then read as an empty text, since an
// ASSERT cannot be used in a function that returns a value.
std::string golden(const std::string& name) {
    std::ifstream in(std::string(ORLENTIC_TEST_DATA) + "/exports/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Leaves every field but id and name at its default, so that each test sets just the fields it is
// about.
Contact contact(std::string id, std::string name) {
    Contact c;
    c.id = std::move(id);
    c.name = std::move(name);
    return c;
}

// The text's own quotes are doubled before the whole is wrapped, so say "hi" becomes "say ""hi""".
// A lone CR counts as a line break too: a program that ends rows at CR would otherwise take the
// =6*7 after it for the start of a new cell.
TEST(CsvEscape, QuotesOnlyFieldsWithCommaQuoteOrLineBreak) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"\r", "\"\r\""},
        {"Ana\r=6*7", "\"Ana\r=6*7\""},
    };
    for (const auto& [field, escaped] : cases) EXPECT_EQ(database::csv_escape(field), escaped) << field;
}

// The first character decides: =, +, -, @, tab or CR earns the mark, while a blank before = does
// not. Texts that look like phone numbers are let through, but one character outside that set
// brings the mark back, so -2+3 stays as it is and -1*2 becomes '-1*2.
TEST(CsvFormulas, GetsALeadingApostropheOnlyWhenASpreadsheetWouldRunIt) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"=1+1", "'=1+1"}, {"+x", "'+x"}, {"-a", "'-a"},    {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},   {"\rx", "'\rx"},     {"Ana", "Ana"},   {"a=b", "a=b"},
        {"", ""},          {" =1", " =1"},
        // plain phone numbers: digits, blanks and "+-()./" with a digit
        {"+5511", "+5511"}, {"-2", "-2"}, {"+55 11 4000-1234", "+55 11 4000-1234"},
        {"+55 (11) 4000.1234/5", "+55 (11) 4000.1234/5"}, {"-2+3", "-2+3"},
        {"+", "'+"}, {"+-()./ ", "'+-()./ "}, {"+1,2", "'+1,2"}, {"+1\t2", "'+1\t2"},
        {"+1e3", "'+1e3"}, {"-1*2", "'-1*2"}, {"+1=2", "'+1=2"}, {"'+55", "''+55"},
        // apostrophes of the text's own before a formula get one more, so
        // that the mark can be told from them
        {"'=1", "''=1"},   {"''+x", "'''+x"},   {"'plain", "'plain"}, {"'", "'"},
    };
    // One table serves both directions, because restoring has to undo the mark exactly. The text
    // '=1 shows why apostrophes are stacked: written unchanged, it would come back as =1, so it is
    // written as ''=1 and loses one apostrophe on reading. 'plain needs no second one, since no
    // formula follows its apostrophe.
    for (const auto& [field, safe] : cases) {
        EXPECT_EQ(database::neutralize_formula(field), safe) << field;
        EXPECT_EQ(database::restore_formula(safe), field) << safe;
    }
    // Files written before phone numbers were left alone still read back.
    EXPECT_EQ(database::restore_formula("'+55 11 4000-1234"), "+55 11 4000-1234");
    EXPECT_EQ(database::restore_formula("'-2"), "-2");
}

// The mark is set before the CSV quoting, so the name's apostrophe stands inside the quotes that
// its commas and quotes call for. The department gets the mark but no quotes, because a tab alone
// does not need them. The phone -A1+3 holds a letter and so does not count as a number.
TEST(CsvFormulas, EveryContactFieldAndTheRemoteNumberAreDisarmed) {
    Contact c = contact("1", "=HYPERLINK(\"http://x\",\"y\")");
    c.extension = "+cmd|' /C calc'!A0";
    c.phone = "-A1+3";
    c.email = "@SUM(A1)";
    c.department = "\tTab";
    EXPECT_EQ(database::contacts_csv({c}),
              "name,extension,phone,email,department\n"
              "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",'+cmd|' /C calc'!A0,'-A1+3,'@SUM(A1),'\tTab\n");
    // Only two members are set: the unset name and times come out as empty cells, and the duration
    // as its default 0.
    database::CallHistoryEntry call;
    call.direction = "inbound";
    call.remote_number = "=1+1";
    EXPECT_EQ(database::history_csv({call}),
              "direction,remote_number,remote_name,started_at,ended_at,duration_seconds\ninbound,'=1+1,,,,0\n");
}

// A store of five contacts, each with something that an export has to cope with: a comma, quotes,
// a line break, an empty extension, and a name that imitates the end of one vCard and the start of
// another. The row count in the bulk test relies on there being five.
class ExportTest : public testsupport::StoreTest {
protected:
    void SetUp() override {
        // The base is set up first, because the rows below are written through db().
        StoreTest::SetUp();
        std::vector<Contact> contacts;
        Contact jane = contact("1", "Doe, Jane");
        jane.extension = "201";
        jane.phone = "+55 11 4000-1234";
        jane.email = "jane@example.com";
        jane.department = "Sales";
        jane.avatar_url = "https://example.com/jane.png";
        jane.speed_dial = "7";
        jane.blf_enabled = true;
        contacts.push_back(jane);
        contacts.push_back(contact("2", "Say \"hi\""));
        Contact two = contact("3", "Two\nLines");
        two.department = "R&D, Lab";
        contacts.push_back(two);
        Contact plain = contact("4", "Plain");
        // An extension that is present but empty, unlike those of contacts 2, 3 and 5, which are
        // not set at all.
        plain.extension = "";
        contacts.push_back(plain);
        // If this name's line breaks were written as they are, a vCard reader would see the card
        // end early and a second one begin. The backslash and the semicolon need escapes of their
        // own.
        contacts.push_back(contact("5", "a\\b;c\nEND:VCARD\nBEGIN:VCARD"));
        // A fatal failure in SetUp keeps the test body from running, so no export is compared
        // while rows are missing.
        for (const auto& c : contacts) ASSERT_TRUE(database::upsert_contact(c, db()));
    }
};

TEST_F(ExportTest, ContactsCsvMatchesTheGoldenFile) {
    auto csv = commands::export_contacts_csv(db());
    ASSERT_TRUE(csv) << csv.message();
    EXPECT_EQ(*csv, golden("contacts.csv"));
}

TEST_F(ExportTest, VcardMatchesTheGoldenFileAndNoValueStartsACard) {
    auto vcard = commands::export_contacts_vcard(db());
    ASSERT_TRUE(vcard) << vcard.message();
    EXPECT_EQ(*vcard, golden("contacts.vcf"));
}

// Records are counted rather than lines, because the name of contact 3 has a line break inside its
// quotes. The five contacts of the fixture and 1200 more make 1205, and the header is one record
// on top.
TEST_F(ExportTest, ExportsWriteEveryRowAndHeadersAlone) {
    // The ids differ while the names are all the same, so that each upsert adds a row instead of
    // replacing one.
    for (int i = 0; i < 1200; ++i) ASSERT_TRUE(database::upsert_contact(contact("bulk-" + std::to_string(i), "n"), db()));
    auto csv = commands::export_contacts_csv(db());
    ASSERT_TRUE(csv);
    EXPECT_EQ(database::read_csv_records(*csv).size(), 1u + 1205u) << "the header and every contact";

    // With the contacts deleted the CSV keeps its header, while the vCard text, which has none, is
    // empty. This fixture stores no calls, so the history export is down to its header as well.
    open_raw().exec("DELETE FROM contacts");
    EXPECT_EQ(*commands::export_contacts_csv(db()), "name,extension,phone,email,department\n");
    EXPECT_EQ(*commands::export_contacts_vcard(db()), "");
    EXPECT_EQ(*commands::export_history_csv(std::nullopt, db()),
              "direction,remote_number,remote_name,started_at,ended_at,duration_seconds\n");
}

// CRLF has to be taken as one break: the name holds CRLF, CR and LF and gets exactly three escaped
// newlines. In the phone the semicolon, the comma and the backslash each get a backslash in front,
// and fields that are not set leave no line.
TEST(Vcard, EveryKindOfLineBreakBecomesOneEscapedNewline) {
    Contact c = contact("1", "a\r\nb\rc\nd");
    c.phone = "1;2,3\\4";
    EXPECT_EQ(database::contacts_vcard({c}), "BEGIN:VCARD\nVERSION:3.0\nFN:a\\nb\\nc\\nd\nTEL:1\\;2\\,3\\\\4\nEND:VCARD\n");
}

// A store of four calls for the history export, inserted in an order that differs from the order
// of their start times.
class HistoryExportTest : public testsupport::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // The values go by the order of the members in CallHistoryEntry, so a member added or
        // moved there shifts them, and the compiler notices only where the types clash. The start
        // times end in 200, 300 and 100, and h4 has none, so rows in insertion order cannot pass
        // for newest first.
        const std::vector<database::CallHistoryEntry> calls = {
            {"h1", "acc", "missed", "201", std::nullopt, std::nullopt, "1700000200", std::nullopt, std::nullopt, 0,
             std::nullopt, std::nullopt},
            {"h2", "acc", "inbound", "+5511999990000", "Silva, Ana", "c-9", "1700000300", "1700000301", "1700000360",
             60, "x@pbx", "/r.wav"},
            {"h3", std::nullopt, "outbound", "sip:2\"02@pbx", "=HYPERLINK(\"x\")", std::nullopt, "1700000100",
             std::nullopt, "1700000105", -5, std::nullopt, std::nullopt},
            {"h4", std::nullopt, "inbound", "203", "-1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0,
             std::nullopt, std::nullopt},
        };
        for (const auto& call : calls) ASSERT_TRUE(database::insert_call_history(call, db()));
    }
};

// The name of h3 is a formula, while that of h4 is -1, which counts as a plain number under the
// rule of the formula table above. The number of h3 holds a quote, which brings in the CSV quoting
// too.
TEST_F(HistoryExportTest, MatchesTheGoldenFileNewestFirstWithFormulasDisarmed) {
    auto csv = commands::export_history_csv(std::nullopt, db());
    ASSERT_TRUE(csv) << csv.message();
    EXPECT_EQ(*csv, golden("history.csv"));
}

// Of the four calls only h1 is missed, so one row follows the header. Its name and end time are
// not set and leave empty cells.
TEST_F(HistoryExportTest, ADirectionKeepsOnlyItsRows) {
    auto missed = commands::export_history_csv(std::string("missed"), db());
    ASSERT_TRUE(missed);
    EXPECT_EQ(*missed,
              "direction,remote_number,remote_name,started_at,ended_at,duration_seconds\nmissed,201,,1700000200,,0\n");
}

// Takes just the text of each field, so that records compare with rows of plain strings and gtest
// can print both sides when they differ.
std::vector<std::vector<std::string>> texts(const std::vector<database::CsvRecord>& records) {
    std::vector<std::vector<std::string>> out;
    for (const auto& record : records) {
        std::vector<std::string> fields;
        for (const auto& field : record) fields.push_back(field.text);
        out.push_back(fields);
    }
    return out;
}

// A record ends at LF or CRLF and not at a bare CR, which stays in the text. A last line without a
// line end still counts, an empty text has no records, and an empty line is one record with one
// empty field.
TEST(CsvReader, ReadsRfc4180Records) {
    using Rows = std::vector<std::vector<std::string>>;
    struct Case {
        std::string text;
        Rows rows;
    };
    // A quote inside a bare field is ordinary text, and text after a closing quote joins the
    // field, so "ab"cd reads as abcd. An opening quote that is never properly closed is dropped
    // and spoils only its own line: the comma stays in the field as open, and the next line is
    // read afresh, even when it has quotes of its own. A properly quoted field may still span
    // lines, as the last case shows.
    const std::vector<Case> cases = {
        {"", {}},
        {"a,b\n", {{"a", "b"}}},
        {"a,b", {{"a", "b"}}},
        {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"a\rb\rc", {{"a\rb\rc"}}},
        {"\"x, y\",\"say \"\"hi\"\"\"\n", {{"x, y", "say \"hi\""}}},
        {"\"two\r\nlines\",z\n", {{"two\r\nlines", "z"}}},
        {"\n\n", {{""}, {""}}},
        {",\n", {{"", ""}}},
        {"a\"b,c\n", {{"a\"b", "c"}}},
        {"\"ab\"cd,e\n", {{"abcd", "e"}}},
        {"\"open,\nrest", {{"open,"}, {"rest"}}},
        {"\"open,\r\nrest,\"x\"\n", {{"open,"}, {"rest", "x"}}},
        {"\"two\n\"\"lines\"\"\",z\n", {{"two\n\"lines\"", "z"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(database::read_csv_records(c.text)), c.rows) << c.text;
}

// Blanks at both ends go, the no-break space U+00A0 and the ideographic space U+3000 included, and
// a field with nothing left counts as not set. Columns after the fifth are ignored. Stray quotes
// at the ends go as well, so Bo"" gives Bo, but doubled quotes inside a quoted field are text and
// stay. Without a name there is no contact.
TEST(CsvReader, CleansFieldsIntoAContact) {
    struct Case {
        std::string line;
        // No list at all means that the row must not make a contact; an empty entry in a list
        // means that this one field is not set.
        std::optional<std::vector<std::optional<std::string>>> fields;  // name, ext, phone, email, dept
    };
    using F = std::vector<std::optional<std::string>>;
    const std::vector<Case> cases = {
        {"Ana", F{"Ana", {}, {}, {}, {}}},
        {" \t\xc2\xa0" "Ana\xe3\x80\x80 ,201", F{"Ana", "201", {}, {}, {}}},
        {"Ana, ,  ,x@y,Ops,extra,more", F{"Ana", {}, {}, "x@y", "Ops"}},
        {"\"Ana\"", F{"Ana", {}, {}, {}, {}}},
        {"\" Ana \",\"\"", F{"Ana", {}, {}, {}, {}}},
        {"Bo\"\",201\"", F{"Bo", "201", {}, {}, {}}},
        {"\"\"\"Bo\"\"\"", F{"\"Bo\"", {}, {}, {}, {}}},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {",201", std::nullopt},
        {"\"\"", std::nullopt},
        {"\xc3\xa9", F{"\xc3\xa9", {}, {}, {}, {}}},
    };
    for (const auto& c : cases) {
        // The line end is added here because an empty text would give no record at all, and then
        // there would be nothing for contact_from_csv_record to refuse.
        const auto records = database::read_csv_records(c.line + "\n");
        ASSERT_EQ(records.size(), 1u) << c.line;
        const auto read = database::contact_from_csv_record(records[0]);
        if (!c.fields) {
            EXPECT_FALSE(read) << c.line;
            continue;
        }
        ASSERT_TRUE(read) << c.line;
        EXPECT_EQ((F{read->name, read->extension, read->phone, read->email, read->department}), *c.fields) << c.line;
        // No column carries these members, so they have the same values whatever the row held.
        EXPECT_EQ(read->source, "csv");
        EXPECT_FALSE(read->blf_enabled);
        EXPECT_FALSE(read->is_provisioned);
        EXPECT_FALSE(read->avatar_url);
        EXPECT_FALSE(read->speed_dial);
    }
}

// Rows as people and other programs write them: bare and quoted fields,
// stray and doubled quotes, blanks of several kinds at either end and inside
// quotes, separators and line ends inside quotes, and the formula marks.
class CsvRowMaker {
public:
    // A fixed seed gives the same rows on every run of one build, so a failure can be repeated.
    // Another compiler or standard library may give other rows, since neither the results of
    // uniform_int_distribution nor the order of several draws in one expression is laid down.
    explicit CsvRowMaker(unsigned seed) : random_(seed) {}

    // One to six fields, so that rows come out both shorter and longer than the five columns of a
    // contact.
    std::string row() {
        std::string out;
        const int fields = pick(1, 6);
        for (int i = 0; i < fields; ++i) {
            if (i) out += ',';
            out += field();
        }
        return out + (pick(0, 1) ? "\r\n" : "\n");
    }

private:
    // Both bounds are included, as uniform_int_distribution has it, so pick(0, 3) has four
    // outcomes and an index must stop at the size less one.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    template <std::size_t N>
    const char* one_of(const char* const (&pieces)[N]) {
        return pieces[pick(0, static_cast<int>(N) - 1)];
    }

    // Joins up to six pieces; inside quotes about one in four comes from the list of separators,
    // line ends and doubled quotes. The bare list holds a lone quote, which can also land inside a
    // quoted field and close it early. Characters of several bytes are single pieces, so they are
    // never split.
    std::string text(bool inside_quotes) {
        static const char* const bare[] = {"Ana", "Bo", "201", "x@y.com", " ", "\t", "\xc2\xa0", "\xe3\x80\x80",
                                           "\"", "'", "=", "-", "+", "@", "1", "(11)", "\xc3\xa9", "Ops"};
        static const char* const quoted[] = {",", "\"\"", "\n", "\r\n", "\r", ";", "\\"};
        std::string out;
        const int pieces = pick(0, 6);
        for (int i = 0; i < pieces; ++i) out += inside_quotes && pick(0, 3) == 0 ? one_of(quoted) : one_of(bare);
        return out;
    }

    // Four equally likely shapes: bare text, text with a stray quote at the end and perhaps one at
    // the start, a quoted field with blanks before it and inside its closing quote, and a quoted
    // field with more text after it.
    std::string field() {
        static const char* const blanks[] = {"", " ", "  ", "\t", "\xc2\xa0"};
        switch (pick(0, 3)) {
            case 0: return text(false);
            // A stray quote at an end, with blanks between it and the text.
            case 1: return std::string(one_of(blanks)) + (pick(0, 1) ? "\"" : "") + text(false) + one_of(blanks) + "\"";
            case 2: return std::string(one_of(blanks)) + "\"" + text(true) + one_of(blanks) + "\"";
            default: return "\"" + text(true) + "\"" + text(false);
        }
    }

    // Every draw advances this one engine, so one more pick anywhere changes all the rows that
    // follow.
    std::mt19937 random_;
};

// Reads a CSV text into contacts without a database. Records that make no contact are dropped
// silently, so the result can be shorter than the file.
std::vector<Contact> contacts_of(std::string_view csv, bool skip_header) {
    std::vector<Contact> out;
    bool first = true;
    database::for_each_csv_record(csv, [&](const database::CsvRecord& record) {
        // The exchange hands back the old value and clears it in one step, so at most the first
        // record is skipped.
        if (std::exchange(first, false) && skip_header) return;
        if (auto contact = database::contact_from_csv_record(record)) out.push_back(std::move(*contact));
    });
    return out;
}

// Whatever a file held, the program's export of what it read reads back as
// the same contacts, so that an import is never changed by its own export.
TEST(CsvRoundTrip, TheExportOfWhatWasReadReadsBackTheSame) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        CsvRowMaker maker(seed);
        std::string file;
        for (int i = 0; i < 3000; ++i) file += maker.row();
        // The comparison starts from the contacts read here and not from the raw rows, because
        // reading already trims blanks and stray quotes, which the export cannot bring back.
        const auto read = contacts_of(file, false);
        ASSERT_GT(read.size(), 1500u) << "the rows must mostly make contacts";
        // The export begins with a header, which the generated file lacks, hence the different
        // last argument in the two calls.
        const auto again = contacts_of(database::contacts_csv(read), true);
        // This has to stop the test on a mismatch, because the loop below uses one index for both
        // lists.
        ASSERT_EQ(again.size(), read.size()) << "seed " << seed;
        for (std::size_t i = 0; i < read.size(); ++i) {
            // Only the five exported columns can survive the trip, so only they are compared.
            const auto fields = [](const Contact& c) {
                return std::vector<std::optional<std::string>>{c.name, c.extension, c.phone, c.email, c.department};
            };
            ASSERT_EQ(fields(again[i]), fields(read[i])) << "seed " << seed << ", contact " << i;
        }
    }
}

class ImportTest : public testsupport::StoreTest {
protected:
    // The names come in the order of list_all_contacts, which is by name and not by row: in the
    // stray quote test Bob's line stands before Alice's in the file.
    std::vector<std::string> names() {
        auto listed = database::list_all_contacts(db());
        EXPECT_TRUE(listed);
        std::vector<std::string> out;
        for (const auto& c : *listed) out.push_back(c.name);
        return out;
    }
};

// The store is not cleared between the calls, so the names at the end add up over all five: Ana
// and Bo from the third, and from the last the header line itself, which becomes a contact because
// the empty line before it was the one skipped.
TEST_F(ImportTest, SkipsTheFirstLineWhateverItHolds) {
    EXPECT_EQ(commands::import_contacts_csv("", db()), 0);
    EXPECT_EQ(commands::import_contacts_csv("Ana,201\n", db()), 0) << "a file without header loses its first contact";
    EXPECT_EQ(commands::import_contacts_csv("name,extension\r\nAna,201\r\nBo\r\n", db()), 2);
    EXPECT_EQ(commands::import_contacts_csv("h\rAna\rBo\r", db()), 0) << "bare CR line ends make one line";
    EXPECT_EQ(commands::import_contacts_csv("\nname,extension,phone,email,department", db()), 1);
    EXPECT_THAT(names(), ElementsAre("Ana", "Bo", "name"));

    auto raw = open_raw();
    // Checks the form of a version 4 UUID: 36 characters, with the version digit 4 at place 15,
    // after eight digits, a hyphen, four digits and another hyphen. DISTINCT brings the count
    // below 3 if an id is used twice.
    EXPECT_EQ(raw.value("SELECT count(DISTINCT id) FROM contacts WHERE length(id) = 36 AND substr(id, 15, 1) = '4' "
                        "AND source = 'csv' AND is_provisioned = 0 AND blf_enabled = 0"),
              "3");
}

// For Bob and Carol the lost quote swallows the comma, so the number ends up in the name instead
// of the extension. The rows of Alice and Dan are read as usual.
TEST_F(ImportTest, AStrayQuoteCostsItsOwnRowOnly) {
    EXPECT_EQ(commands::import_contacts_csv("name\n\"Bob,1\nAlice,2\n\"Carol,3\nDan,\"4\"\n", db()), 4);
    EXPECT_THAT(names(), ElementsAre("Alice", "Bob,1", "Carol,3", "Dan"));
}

TEST_F(ImportTest, TheOwnExportReadsBackAsTheSameContacts) {
    // The last two names test the mark from both sides: the formula gains an apostrophe and loses
    // it again, and the name that already begins with one has to come back with exactly that one.
    std::vector<Contact> originals = {contact("1", "Doe, Jane"), contact("2", "Say \"hi\""),
                                      contact("3", "Two\nLines"), contact("4", "Tab\tInside"),
                                      contact("5", "=HYPERLINK(\"x\")"), contact("6", "'=already marked")};
    originals[0].phone = "+55 11 4000-1234";
    originals[0].department = "R&D, \"Lab\"";
    originals[2].extension = "203";
    originals[2].email = "two@example.com";
    originals[4].extension = "-1";
    originals[4].email = "@x";
    originals[5].phone = "'plain";
    const std::string csv = database::contacts_csv(originals);

    EXPECT_EQ(commands::import_contacts_csv(csv, db()), 6);
    auto imported = database::list_all_contacts(db());
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->size(), 6u);
    for (auto& c : *imported) {
        // The import gives new ids, so the name is what links a contact to its original; the six
        // names must therefore differ.
        auto original = std::find_if(originals.begin(), originals.end(), [&](const Contact& o) { return o.name == c.name; });
        ASSERT_NE(original, originals.end()) << c.name;
        EXPECT_EQ(c.source, "csv");
        // Id and source are the two members that an import sets itself. They are put back to the
        // original's so that the whole contact can be compared.
        c.id = original->id;
        c.source = original->source;
        EXPECT_EQ(c, *original);
    }
    EXPECT_EQ(commands::import_contacts_csv(csv, db()), 6) << "a second import stores every contact again";
    EXPECT_EQ(database::list_all_contacts(db())->size(), 12u);
}

TEST_F(ImportTest, ARefusedRowIsSkippedAndTheOthersStay) {
    // ABORT undoes the refused statement but leaves the transaction open, so the rows stored
    // before and after Bob can still be committed together.
    open_raw().exec(
        "CREATE TRIGGER no_bob BEFORE INSERT ON contacts WHEN NEW.name = 'Bob' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(commands::import_contacts_csv("name\nAna\nBob\nCy\n", db()), 2);
    EXPECT_THAT(names(), ElementsAre("Ana", "Cy"));
    // The import's transaction is over: another writer gets the file at once.
    auto raw = open_raw();
    EXPECT_EQ(raw.value("SELECT count(*) FROM contacts"), "2");
    raw.exec("BEGIN IMMEDIATE; DELETE FROM contacts WHERE name = 'Cy'; COMMIT");
    EXPECT_THAT(names(), ElementsAre("Ana"));
}

// A refusal after the row and a trigger's own write are made (FAIL keeps
// what the statement did so far): only a rollback takes them out, in any
// batch and at any place in it.
TEST_F(ImportTest, ARowRefusedAfterItsWritesLeavesNoTraceAmongManyRows) {
    open_raw().exec(
        "CREATE TABLE seen (name TEXT);"
        "CREATE TRIGGER refuse_bob AFTER INSERT ON contacts BEGIN INSERT INTO seen VALUES (NEW.name);"
        "  SELECT RAISE(FAIL, 'refused') WHERE NEW.name LIKE 'Bob%'; END");
    std::string csv = "name\n";
    for (int i = 0; i < 150; ++i) {
        // The refused rows stand near the start, in the middle and just before the last row, so a
        // rollback that takes neighbours with it shows up as missing c rows.
        if (i == 10 || i == 100 || i == 149) csv += fmt::format("Bob {}\n", i);
        csv += fmt::format("c{:03}\n", i);
    }
    EXPECT_EQ(commands::import_contacts_csv(csv, db()), 150);
    auto raw = open_raw();
    EXPECT_EQ(raw.value("SELECT count(*) FROM contacts WHERE name LIKE 'c%'"), "150");
    EXPECT_EQ(raw.value("SELECT count(*) FROM contacts WHERE name LIKE 'Bob%'"), "0");
    // The trigger's own writes must follow their row: kept for the 150 stored contacts and gone
    // for the three refused ones.
    EXPECT_EQ(raw.value("SELECT count(*) FROM seen"), "150");
    EXPECT_EQ(raw.value("SELECT count(*) FROM seen WHERE name LIKE 'Bob%'"), "0");
}

// A failure that ends the whole transaction (here the file's write lock taken
// by another connection, so the import cannot begin) stores nothing and
// answers so, rather than counting rows that never reached the file.
TEST_F(ImportTest, AnImportThatCannotCommitAnswersNothingStored) {
    auto raw = open_raw();
    // Without a timeout on either connection a locked file is reported at once, instead of the
    // test waiting for a lock that it holds itself.
    raw.exec("PRAGMA busy_timeout = 0");
    db().locked([](sqlite3* connection) { sqlite3_busy_timeout(connection, 0); });
    raw.exec("BEGIN IMMEDIATE");
    EXPECT_EQ(commands::import_contacts_csv("name\nAna\nBo\n", db()), 0);
    raw.exec("COMMIT");
    EXPECT_THAT(names(), IsEmpty());
    // The same import works once the lock is gone, so the failed attempt has left the store's
    // connection usable.
    EXPECT_EQ(commands::import_contacts_csv("name\nAna\nBo\n", db()), 2);
}

}  // namespace
