#include "net/curl_checks.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "net/address_guard.h"

namespace net {
namespace {

curl_socket_t open_checked_socket(void*, curlsocktype, curl_sockaddr* address) {
    const sockaddr* sa = &address->addr;
    if (sa->sa_family != AF_INET && sa->sa_family != AF_INET6) return CURL_SOCKET_BAD;
    const IpAddress ip = IpAddress::from_sockaddr(sa);
    const std::uint16_t port = ntohs(sa->sa_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(sa)->sin_port
                                                              : reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port);
    if (!is_address_allowed(ip, port)) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype, address->protocol);
}

}  // namespace

void check_address_on_connect(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
}

}  // namespace net
