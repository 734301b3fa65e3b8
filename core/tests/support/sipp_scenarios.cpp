#include "support/sipp_scenarios.h"

#include <fmt/format.h>

namespace testsupport {

const char* const kSippSdp = R"(v=0
o=sipp 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000
)";

std::string scenario(const std::string& steps) {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"t\">\n" + steps + "</scenario>\n";
}

std::string send(const std::string& msg, bool retrans) {
    return std::string(retrans ? "<send retrans=\"500\">" : "<send>") + "<![CDATA[" + msg + "]]></send>\n";
}

const std::string kUacInvite = R"(
INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK[pid]inv[call_number]
From: "Ana Maria" <sip:2001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:2001@[local_ip]:[local_port];transport=[transport]>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

)" + std::string(kSippSdp);

std::string uac_in_dialog(const std::string& method, int cseq, const std::string& body) {
    std::string head = fmt::format(R"(
{0} [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: "Ana Maria" <sip:2001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>[peer_tag_param]
Call-ID: [call_id]
CSeq: {1} {0}
Contact: <sip:2001@[local_ip]:[local_port];transport=[transport]>
Max-Forwards: 70
)",
                                   method, cseq);
    if (body.empty()) return head + "Content-Length: 0\n\n";
    return head + "Content-Type: application/sdp\nContent-Length: [len]\n\n" + body;
}

// The final answer to a non-2xx final response, on the INVITE's branch.
const std::string kUacAckFailure = R"(
ACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK[pid]inv[call_number]
From: "Ana Maria" <sip:2001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>[peer_tag_param]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

)";

// sipp calls and expects the call refused with `code`.
std::string uac_is_refused(int code) {
    return scenario(send(kUacInvite, true) +
                    "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n" +
                    fmt::format("<recv response=\"{}\"/>\n", code) + send(kUacAckFailure));
}

// sipp calls and gives up before an answer.
std::string uac_cancels(int pause_ms) {
    return scenario(send(kUacInvite, true) +
                    "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\"/>\n" +
                    fmt::format("<pause milliseconds=\"{}\"/>\n", pause_ms) +
                    send(R"(
CANCEL sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK[pid]inv[call_number]
From: "Ana Maria" <sip:2001@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 CANCEL
Max-Forwards: 70
Content-Length: 0

)",
                         true) +
                    // Through a proxy the 487 may overtake the CANCEL's own 200.
                    "<recv response=\"200\" optional=\"true\"/>\n<recv response=\"487\"/>\n" + send(kUacAckFailure));
}

}  // namespace testsupport
