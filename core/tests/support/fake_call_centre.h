#pragma once
// A loopback stand-in for the call-centre server: the REST routes the agent
// uses, answered with a working agent's day by default (login "ana" of
// company "acme" on extension 2001), and the real-time WebSocket under
// /agente/. Tests change any route through server() and read what the
// program sent from it.

#include <string>

#include "support/loopback_http_server.h"

namespace testsupport {

class FakeCallCentre {
public:
    static constexpr const char* kCompany = "acme";
    static constexpr const char* kRamal = "2001";
    static constexpr const char* kSipPassword = "s3cr3t-sip";
    static constexpr const char* kWsToken = "WS-TOKEN-77";

    // `sip_domain` is the extension's SIP domain: where the dedicated
    // account registers.
    explicit FakeCallCentre(const std::string& sip_domain = "127.0.0.1",
                            LoopbackHttpServer::Options options = {});

    LoopbackHttpServer& server() { return server_; }
    const LoopbackHttpServer& server() const { return server_; }
    // The server text an agent would type.
    std::string url() const { return server_.base_url(); }
    // The bearer token the login reply carries.
    static std::string bearer_token();
    // An unsigned token whose payload is `payload_json`, in URL-safe base64.
    static std::string token_with_payload(const std::string& payload_json);

    std::string ramal_path(const std::string& company = kCompany, const std::string& ramal = kRamal) const {
        return "/services/rest/ramal/" + company + "/" + ramal;
    }

private:
    LoopbackHttpServer server_;
};

}  // namespace testsupport
