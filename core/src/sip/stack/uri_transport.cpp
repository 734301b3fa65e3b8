#include "sip/stack/uri_transport.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {

std::string with_account_transport(const std::string& uri, TransportType transport) {
    if (transport == TransportType::Udp) return uri;
    struct uri decoded;
    struct pl pl;
    pl_set_str(&pl, uri.c_str());
    if (uri_decode(&decoded, &pl) || pl_strcasecmp(&decoded.scheme, "sip") != 0) return uri;
    struct pl named;
    if (msg_param_decode(&decoded.params, "transport", &named) == 0) return uri;
    const std::size_t at = pl_isset(&decoded.headers) ? uri.rfind('?', static_cast<std::size_t>(decoded.headers.p - uri.c_str()))
                                                      : uri.size();
    return uri.substr(0, at) + (transport == TransportType::Tcp ? ";transport=tcp" : ";transport=tls") +
           uri.substr(at);
}

}  // namespace sipstack
