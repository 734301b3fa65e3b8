#pragma once
// What every libcurl transfer of the program shares: one global set-up, and
// the address check on each connection of transfers to URLs from outside.

#include <curl/curl.h>

namespace net {

// curl_global_init, once per process, before the first easy handle.
void init_curl_once();

// Makes the transfer check the address it is about to connect to, after
// every resolution and on every attempt (the address guard's
// is_address_allowed), so that a name which resolved to a public address
// when it was checked cannot lead to a local service now.
void check_address_on_connect(CURL* easy);

}  // namespace net
