#pragma once
// The address check on each connection of transfers to URLs from outside.
// (The set-up every transfer shares is in curl_handles.h.)

#include <curl/curl.h>

namespace net {

// Makes the transfer check the address it is about to connect to, after
// every resolution and on every attempt (the address guard's
// is_address_allowed), so that a name which resolved to a public address
// when it was checked cannot lead to a local service now.
void check_address_on_connect(CURL* easy);

}  // namespace net
