#pragma once
// Pieces of sipp scenarios shared by the call tests: the scenario frame, a
// send step, and the calling side's INVITE, in-dialog requests and the
// ordinary endings of a call that is refused or cancelled.

#include <string>

namespace testsupport {

// The SDP sipp offers and answers with: PCMU on its media port.
extern const char* const kSippSdp;

std::string scenario(const std::string& steps);
std::string send(const std::string& msg, bool retrans = false);

// sipp's INVITE to [service] with kSippSdp.
extern const std::string kUacInvite;
// A request in the dialog kUacInvite made; SDP when `body` is given.
std::string uac_in_dialog(const std::string& method, int cseq, const std::string& body = "");
// The ACK of a non-2xx final response, on the INVITE's branch.
extern const std::string kUacAckFailure;

// sipp calls and expects the call refused with `code`.
std::string uac_is_refused(int code);
// sipp calls and cancels `pause_ms` after the 180.
std::string uac_cancels(int pause_ms);

}  // namespace testsupport
