#include "sip/stack/tcp_no_delay.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {

void set_tcp_no_delay(const struct sip_msg* msg) {
    if (!msg || (msg->tp != SIP_TRANSP_TCP && msg->tp != SIP_TRANSP_TLS)) return;
    struct tcp_conn* conn = sip_msg_tcpconn(msg);
    const int fd = conn ? tcp_conn_fd(conn) : -1;
    if (fd < 0) return;
    const int on = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace sipstack
