#pragma once
// Provisioned contact lists: a JSON object whose `contacts` array an
// organisation publishes at a URL. Its entries are stored as provisioned
// contacts, busy lamps off; nothing else is read or written.

#include <cstdint>
#include <string>

#include "common/result.h"
#include "database/database.h"
#include "provisioning/fetch.h"

namespace provisioning {

// The number of entries stored. The fetch's texts, and "missing 'contacts'
// array in JSON".
orl::Result<std::uint64_t> fetch_provisioned_contacts(const std::string& url, const FetchSettings& settings,
                                                      database::Database& db);

// Scheme, host, port and path: what a log line may show of a list's URL,
// whose query often carries an access token.
std::string url_without_query(const std::string& url);

}  // namespace provisioning
