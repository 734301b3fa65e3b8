// Dialog-state documents: the ones Kamailio and Asterisk send read as their
// dialogs, and the malformed, oversized or entity-laden ones refused.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sip/stack/dialog_info_body.h"

namespace {

using sipstack::DialogDirection;
using sipstack::DialogState;
using sipstack::read_dialog_info_body;

constexpr const char* kType = "application/dialog-info+xml";

// What a dialog should read as. identity and display belong to the remote party and are empty
// where the document does not give them.
struct Expected {
    std::string id;
    DialogState state;
    DialogDirection direction;
    std::string identity;
    std::string display;
};

// Kamailio's pua_dialoginfo, for the callee of a ringing call.
constexpr const char* kKamailioEarly = R"(<?xml version="1.0"?>
<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info" version="3" state="full" entity="sip:bob@pbx.example">
  <dialog id="a84b4c76e66710" call-id="a84b4c76e66710@192.0.2.4" local-tag="1928301774" remote-tag="8as7d6"
   direction="recipient">
    <state>early</state>
    <remote>
      <identity>sip:alice@pbx.example</identity>
      <target uri="sip:alice@192.0.2.4:5060"/>
    </remote>
    <local>
      <identity>sip:bob@pbx.example</identity>
      <target uri="sip:bob@pbx.example"/>
    </local>
  </dialog>
</dialog-info>)";

// Asterisk's PJSIP, state after the parties and with its own extension.
constexpr const char* kAsteriskRinging = R"(<?xml version="1.0" encoding="UTF-8"?>
<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info" xmlns:sa="urn:ietf:params:xml:ns:sa-dialog-info"
 version="0" state="full" entity="sip:201@pbx.example">
 <dialog id="201" direction="recipient">
  <remote>
   <identity display="Alice Souza">sip:200@pbx.example</identity>
   <target uri="sip:*8201@pbx.example"/>
  </remote>
  <local>
   <identity display="201">sip:201@pbx.example</identity>
   <target uri="sip:201@pbx.example"/>
  </local>
  <sa:exten>201</sa:exten>
  <state>early</state>
 </dialog>
</dialog-info>)";

// An idle extension arrives as one terminated dialog without direction or parties, and it is read
// as that dialog, not as an empty list.
constexpr const char* kAsteriskIdle = R"(<?xml version="1.0" encoding="UTF-8"?>
<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info" version="4" state="full" entity="sip:201@pbx.example">
 <dialog id="201"><state>terminated</state></dialog>
</dialog-info>)";

// Builds a full document of n confirmed dialogs with distinct ids; n = 2 gives d0 and d1. The
// tests use it on both sides of the limit: kMaxDialogsPerDocument is accepted and one more is
// refused.
std::string with_dialogs(std::size_t n) {
    std::string body = R"(<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info" version="1" state="full">)";
    for (std::size_t i = 0; i < n; ++i)
        body += "<dialog id=\"d" + std::to_string(i) + "\"><state>confirmed</state></dialog>";
    return body + "</dialog-info>";
}

// Checks the fields a reader of the document relies on: whether it is a full or a partial state,
// and each dialog's id, state, direction and remote party. A direction that the document leaves
// out reads as Unknown.
TEST(DialogInfoBody, ReadsTheDocumentsPbxsSend) {
    struct Case {
        const char* name;
        std::string body;
        bool full;
        std::vector<Expected> dialogs;
    };
    // Besides the two PBX formats, the cases pin the tolerant side of the reader. Elements are
    // matched by namespace, whatever their prefix; a state may have spaces around it and capitals,
    // so " Proceeding " reads as Early; a remote party with only a target leaves the identity
    // empty, and the target's address does not stand in for it.
    const Case cases[] = {
        {"Kamailio ringing", kKamailioEarly, true,
         {{"a84b4c76e66710", DialogState::Early, DialogDirection::Recipient, "sip:alice@pbx.example", ""}}},
        {"Asterisk ringing", kAsteriskRinging, true,
         {{"201", DialogState::Early, DialogDirection::Recipient, "sip:200@pbx.example", "Alice Souza"}}},
        {"Asterisk idle", kAsteriskIdle, true, {{"201", DialogState::Terminated, DialogDirection::Unknown, "", ""}}},
        {"no dialogs: idle",
         R"(<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info" version="0" state="full" entity="sip:b@h"/>)",
         true,
         {}},
        {"trying and proceeding are early, a partial update, a caller without identity",
         R"(<d:dialog-info xmlns:d="urn:ietf:params:xml:ns:dialog-info" version="9" state="partial">
              <d:dialog id="x" direction="initiator"><d:state event="x">trying</d:state></d:dialog>
              <d:dialog id="y"><d:state> Proceeding </d:state><d:remote><d:target uri="sip:q@h"/></d:remote></d:dialog>
              <d:dialog id="z" direction="recipient"><d:state>confirmed</d:state></d:dialog>
            </d:dialog-info>)",
         false,
         {{"x", DialogState::Early, DialogDirection::Initiator, "", ""},
          {"y", DialogState::Early, DialogDirection::Unknown, "", ""},
          {"z", DialogState::Confirmed, DialogDirection::Recipient, "", ""}}},
        {"the local party's identity is not the caller",
         R"(<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info" version="1" state="full">
              <dialog id="1"><state>confirmed</state><local><identity display="Me">sip:me@h</identity></local></dialog>
            </dialog-info>)",
         true,
         {{"1", DialogState::Confirmed, DialogDirection::Unknown, "", ""}}},
        {"as many dialogs as a document may hold", with_dialogs(sipstack::kMaxDialogsPerDocument), true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reading = read_dialog_info_body(kType, c.body);
        // This has to be fatal, because the lines below dereference the optional.
        ASSERT_TRUE(reading.has_value());
        EXPECT_EQ(reading->full, c.full);
        // The case at the limit lists no expected dialogs, so being read with the full count is
        // enough for it. The idle document also expects none, but its count is zero, so it goes on
        // to the size check.
        if (c.dialogs.empty() && reading->dialogs.size() == sipstack::kMaxDialogsPerDocument) continue;
        // Fatal as well: the loop indexes both lists by the expected count.
        ASSERT_EQ(reading->dialogs.size(), c.dialogs.size());
        for (std::size_t i = 0; i < c.dialogs.size(); ++i) {
            EXPECT_EQ(reading->dialogs[i].id, c.dialogs[i].id);
            EXPECT_EQ(reading->dialogs[i].state, c.dialogs[i].state);
            EXPECT_EQ(reading->dialogs[i].direction, c.dialogs[i].direction);
            EXPECT_EQ(reading->dialogs[i].remote_identity, c.dialogs[i].identity);
            EXPECT_EQ(reading->dialogs[i].remote_display, c.dialogs[i].display);
        }
    }
    // The media type is compared without regard to case, and parameters after the semicolon do not
    // matter.
    EXPECT_TRUE(read_dialog_info_body("Application/Dialog-Info+XML; charset=utf-8", kAsteriskIdle).has_value());
}

// A pickup by Replaces names the dialog by these; a PBX that leaves them out
// (Asterisk) or writes ids no dialog has leaves nothing to name.
TEST(DialogInfoBody, ReadsTheDialogsCallIdAndTags) {
    const auto kamailio = read_dialog_info_body(kType, kKamailioEarly);
    // The size is checked along with the optional, since the lines below index the first dialog.
    ASSERT_TRUE(kamailio && kamailio->dialogs.size() == 1);
    // In this document the dialog's id is the same text without the host part, so the longer value
    // shows that call_id is read from its own attribute.
    EXPECT_EQ(kamailio->dialogs[0].call_id, "a84b4c76e66710@192.0.2.4");
    EXPECT_EQ(kamailio->dialogs[0].local_tag, "1928301774");
    EXPECT_EQ(kamailio->dialogs[0].remote_tag, "8as7d6");

    const auto asterisk = read_dialog_info_body(kType, kAsteriskRinging);
    ASSERT_TRUE(asterisk && asterisk->dialogs.size() == 1);
    // Missing attributes read as empty strings and do not make the document unreadable, so a
    // caller has to check for empty before naming a dialog by them.
    EXPECT_EQ(asterisk->dialogs[0].call_id, "");
    EXPECT_EQ(asterisk->dialogs[0].local_tag, "");

    // A call id of 2000 characters is too long to be kept. It is dropped to an empty string, not
    // cut short, as a shortened id would name a different dialog; the rest of the document still
    // reads.
    const std::string long_id(2000, 'c');
    const auto overlong = read_dialog_info_body(
        kType, R"(<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info" version="1" state="full"><dialog id="1" call-id=")" +
                   long_id + R"(" local-tag=" t1 " remote-tag="t2"><state>early</state></dialog></dialog-info>)");
    ASSERT_TRUE(overlong && overlong->dialogs.size() == 1);
    EXPECT_EQ(overlong->dialogs[0].call_id, "");
    // The attribute was written as " t1 ", so the spaces around a tag are trimmed.
    EXPECT_EQ(overlong->dialogs[0].local_tag, "t1");
}

// Refusal covers the whole document: one dialog without an id or a state, or with an unknown
// state, gives no reading at all, not a list without that dialog.
TEST(DialogInfoBody, RefusesWhatItCannotTrust) {
    struct Case {
        const char* name;
        std::string type;
        std::string body;
    };
    // The filler is an XML comment, so the body stays well-formed. It is as long as the cap by
    // itself, and the tags around it push the total over.
    const std::string big = std::string(R"(<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info"><!--)") +
                            std::string(sipstack::kMaxDialogInfoBody, 'x') + "--></dialog-info>";
    // The first body is accepted above under its proper type, so there the type alone decides. The
    // entity in the document type is declared but not used, and the document is refused all the
    // same. An empty body is refused too, unlike a dialog-info element without dialogs, which
    // reads as idle.
    const Case cases[] = {
        {"another type", "application/pidf+xml", kAsteriskIdle},
        {"malformed", kType, R"(<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info"><dialog id="1">)"},
        {"not XML", kType, "state: early"},
        {"another root", kType, R"(<presence xmlns="urn:ietf:params:xml:ns:pidf"/>)"},
        {"the root without its namespace", kType, R"(<dialog-info state="full"/>)"},
        {"an unknown document state", kType,
         R"(<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info" state="some"/>)"},
        {"an unknown dialog state", kType,
         R"(<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info"><dialog id="1"><state>ringing</state></dialog></dialog-info>)"},
        {"a dialog without a state", kType,
         R"(<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info"><dialog id="1"/></dialog-info>)"},
        {"a dialog without an id", kType,
         R"(<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info"><dialog><state>early</state></dialog></dialog-info>)"},
        {"a document type with entities", kType,
         "<!DOCTYPE d [<!ENTITY a \"aaaa\">]><dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\"/>"},
        {"too many dialogs", kType, with_dialogs(sipstack::kMaxDialogsPerDocument + 1)},
        {"over the size cap", kType, big},
        {"empty", kType, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader returns an empty optional without a reason, so the traced case name is what
        // tells a failure here apart.
        EXPECT_FALSE(read_dialog_info_body(c.type, c.body).has_value());
    }
}

}  // namespace
