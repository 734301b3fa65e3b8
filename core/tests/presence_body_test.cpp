// Presence documents: what NOTIFY bodies in the formats met in the field read
// as, the documents that are refused (entity tricks among them), and the
// PIDF we publish reading back as what was published.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "sip/stack/presence_body.h"

namespace {

using sipstack::LampStatus;
using sipstack::PresenceReading;
using sipstack::read_presence_body;
using sipstack::RpidActivity;

constexpr const char* kPidf = "application/pidf+xml";
constexpr const char* kXpidf = "application/xpidf+xml";

// Splices both arguments in as raw XML, so a caller passes ready markup and has to escape text
// itself. The person part lands after the tuple as its sibling, inside the root that declares the
// dm and rpid prefixes. The tuple has a note of its own, which is why cases without a readable
// person note expect "tuple note".
std::string pidf(const std::string& basic, const std::string& person = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\"\n"
           "  xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\" entity=\"sip:201@pbx\">\n"
           " <tuple id=\"t1\"><status><basic>" + basic + "</basic></status><note>tuple note</note></tuple>\n" +
           person + "</presence>\n";
}

// Uses the dm and rpid prefixes without declaring them, so the result is only well formed inside
// pidf(). An empty note leaves the whole dm:note element out instead of writing an empty one, and
// the reading then falls back to the tuple's note.
std::string person(const std::string& activities, const std::string& note = "") {
    return " <dm:person id=\"p1\"><rpid:activities>" + activities + "</rpid:activities>" +
           (note.empty() ? std::string() : "<dm:note>" + note + "</dm:note>") + "</dm:person>\n";
}

// This format has no namespace and carries no note, so its cases expect an empty one. With an
// empty substatus the msnsubstatus element is left out, and the status attribute alone decides the
// reading.
std::string xpidf(const std::string& status, const std::string& substatus = "") {
    return "<?xml version=\"1.0\"?>\n<!-- no DOCTYPE: a declaration of its own would be refused -->\n"
           "<presence><presentity uri=\"sip:201@pbx;method=SUBSCRIBE\"/>\n"
           "<atom id=\"1000\"><address uri=\"sip:201@pbx;user=ip\" priority=\"0.800000\">\n"
           "<status status=\"" + status + "\"/>" +
           (substatus.empty() ? std::string() : "<msnsubstatus substatus=\"" + substatus + "\"/>") +
           "</address></atom></presence>\n";
}

// One body with its media type, followed by the status, activity and note that reading it must
// give. The name only labels a failure.
struct BodyCase {
    const char* name;
    std::string type;
    std::string body;
    LampStatus status;
    RpidActivity activity;
    std::string note;
};

TEST(PresenceBody, ReadsTheFormatsOfTheField) {
    // Status and activity are read independently: closed with away stays Offline and Away, and an
    // activity such as meal leaves the activity Unknown without touching the status. A person note
    // wins over the tuple's, as "On call" does. The two notes past the limit come to more than
    // 1100 characters, one in a single line and one over three lines (1000 + 1 + 100 + 1 + 3 =
    // 1105), and both give way to the tuple's note.
    const BodyCase cases[] = {
        {"open", kPidf, pidf("open"), LampStatus::Online, RpidActivity::Unknown, "tuple note"},
        {"closed", kPidf, pidf("closed"), LampStatus::Offline, RpidActivity::Unknown, "tuple note"},
        {"open and busy", kPidf, pidf("open", person("<rpid:busy/>", "On call")), LampStatus::Online,
         RpidActivity::Busy, "On call"},
        {"closed and away", kPidf, pidf("closed", person("<rpid:away/>")), LampStatus::Offline, RpidActivity::Away,
         "tuple note"},
        {"on the phone is busy", kPidf, pidf("open", person("<rpid:on-the-phone/>")), LampStatus::Online,
         RpidActivity::Busy, "tuple note"},
        {"another activity keeps the status", kPidf, pidf("open", person("<rpid:meal/>")), LampStatus::Online,
         RpidActivity::Unknown, "tuple note"},
        {"type parameters and case", "Application/PIDF+XML; charset=UTF-8", pidf(" Open "), LampStatus::Online,
         RpidActivity::Unknown, "tuple note"},
        {"cpim-pidf", "application/cpim-pidf+xml", pidf("open"), LampStatus::Online, RpidActivity::Unknown,
         "tuple note"},
        {"no tuple", kPidf, "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:201@pbx\"/>",
         LampStatus::Unknown, RpidActivity::Unknown, ""},
        // Activities outside the RPID namespace are someone else's words.
        {"activity of a foreign namespace", kPidf,
         pidf("open", "<x:activities xmlns:x=\"urn:example\"><x:busy/></x:activities>"), LampStatus::Online,
         RpidActivity::Unknown, "tuple note"},
        // Past the limit a note is left out whole: the pieces that still fit
        // (an entity reference is one) would join its start to its end.
        {"note past the limit", kPidf, pidf("open", person("<rpid:busy/>", std::string(1100, 'x') + "&amp; tail")),
         LampStatus::Online, RpidActivity::Busy, "tuple note"},
        {"note of many lines past the limit", kPidf,
         pidf("open", person("<rpid:busy/>", std::string(1000, 'x') + "\n" + std::string(100, 'y') + "\nend")),
         LampStatus::Online, RpidActivity::Busy, "tuple note"},
        {"xpidf open", kXpidf, xpidf("open", "online"), LampStatus::Online, RpidActivity::Unknown, ""},
        {"xpidf closed", kXpidf, xpidf("closed"), LampStatus::Offline, RpidActivity::Unknown, ""},
        {"xpidf in use", kXpidf, xpidf("inuse"), LampStatus::Online, RpidActivity::Busy, ""},
        {"xpidf away", kXpidf, xpidf("open", "berightback"), LampStatus::Online, RpidActivity::Away, ""},
        {"xpidf on the phone", kXpidf, xpidf("open", "onthephone"), LampStatus::Online, RpidActivity::Busy, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reading = read_presence_body(c.type, c.body);
        // Has to be an ASSERT, since the lines below dereference the optional. It ends the whole
        // test, so the cases after a refused body don't run.
        ASSERT_TRUE(reading.has_value());
        EXPECT_EQ(reading->status, c.status);
        EXPECT_EQ(reading->activity, c.activity);
        EXPECT_EQ(reading->note, c.note);
    }
}

TEST(PresenceBody, RefusesWhatIsNotAPresenceDocument) {
    // Two levels of ten references make lol3 expand to 10 * 10 = 100 copies of "lol", just 300
    // characters. The expanded note is small, so a size limit on the text can't be counted on to
    // refuse this; apart from the DOCTYPE and the note it is an ordinary open document.
    const std::string laughs =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE presence [\n"
        " <!ENTITY lol \"lol\">\n"
        " <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
        " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
        "]>\n"
        "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:201@pbx\">"
        "<tuple id=\"t\"><status><basic>open</basic></status><note>&lol3;</note></tuple></presence>";
    // The declaration line that pidf() writes is 38 characters and a newline, so substr(39) starts
    // at the root element. Left in, it would be a second XML declaration in mid-document, and the
    // body would be refused as not well formed whatever its DOCTYPE. A change to that first line
    // in pidf() has to change this number too.
    const std::string external =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE presence SYSTEM \"file:///etc/passwd\">\n" + pidf("open").substr(39);
    // Well formed, with the right root and namespace, so that its depth is what sets it apart: 40
    // nested elements below the root make 41 levels.
    std::string deep = "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\">";
    for (int i = 0; i < 40; ++i) deep += "<a>";
    for (int i = 0; i < 40; ++i) deep += "</a>";
    deep += "</presence>";

    // Each body should have one ground for refusal, or the case proves little. The text/plain case
    // therefore carries a readable PIDF body, and the oversized one only adds a comment after the
    // root, which XML allows there. Its filler alone is kMaxPresenceBody characters long, so the
    // document around it takes the body past the limit.
    const struct {
        const char* name;
        std::string type;
        std::string body;
    } cases[] = {
        {"entity expansion", kPidf, laughs},
        {"external document type", kPidf, external},
        {"entity expansion in xpidf", kXpidf, laughs},
        {"not well formed", kPidf, "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\"><tuple>"},
        {"another root", kPidf, "<html xmlns=\"urn:ietf:params:xml:ns:pidf\"/>"},
        {"pidf root without its namespace", kPidf, "<presence><tuple/></presence>"},
        {"another media type", "text/plain", pidf("open")},
        {"empty", kPidf, ""},
        {"too deep", kPidf, deep},
        {"too large", kPidf, pidf("open") + "<!--" + std::string(sipstack::kMaxPresenceBody, 'x') + "-->"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(read_presence_body(c.type, c.body).has_value());
    }
}

// Writes a document for each case and feeds it to the reader, so the two sides have to agree on
// status, activity and note. The last note holds an ampersand, angle brackets and quotes, which
// would break the XML or come back changed if they weren't escaped.
TEST(PresenceBody, PublishedDocumentReadsBackAndEscapesTheNote) {
    const struct {
        bool online;
        RpidActivity activity;
        std::string note;
    } cases[] = {
        {true, RpidActivity::Busy, "Busy"},
        {false, RpidActivity::Away, "On Vacation"},
        {true, RpidActivity::Unknown, "Available"},
        {false, RpidActivity::Busy, "Tom & Jerry <away> \"now\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        const std::string doc = sipstack::pidf_document("sip:alice@pbx", c.online, {"", c.activity, c.note});
        // Looks at the raw text as well, because a writer and a reader that both swapped open and
        // closed would still agree with each other.
        EXPECT_NE(doc.find(c.online ? "<basic>open</basic>" : "<basic>closed</basic>"), std::string::npos);
        const auto reading = read_presence_body(kPidf, doc);
        ASSERT_TRUE(reading.has_value()) << doc;
        EXPECT_EQ(reading->status, c.online ? LampStatus::Online : LampStatus::Offline);
        EXPECT_EQ(reading->activity, c.activity);
        EXPECT_EQ(reading->note, c.note);
    }
    // An Unknown activity must leave the activities element out altogether. The round trip can't
    // show this, since an element with nothing known in it could read back as Unknown too.
    const std::string doc = sipstack::pidf_document("sip:alice@pbx", true, {"", RpidActivity::Unknown, "x"});
    EXPECT_EQ(doc.find("<rpid:activities>"), std::string::npos);
    EXPECT_NE(doc.find("entity=\"sip:alice@pbx\""), std::string::npos);
}

}  // namespace
