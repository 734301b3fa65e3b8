#pragma once
// The codecs of the store's records (database/). Their JSON keys are the
// camelCase names of their members, in declared order.

#include "api/record_codec.h"
#include "database/account_records.h"
#include "database/blf_entries.h"
#include "database/call_history.h"
#include "database/contacts.h"
#include "database/softkeys.h"

namespace api {

// Read only: it may carry a password, so it has no writer that could put it
// into a log or an answer. Its names, transport, port (i32) and
// registerOnStart are required; the password, auth user, outbound proxy and
// SRTP mode may be absent or null.
template <>
struct Codec<database::AccountInput> : RecordCodec<database::AccountInput, Crossing::Read> {};

// Every member required; an absent auth user or outbound proxy is null.
template <>
struct Codec<database::AccountRecord> : RecordCodec<database::AccountRecord, Crossing::ReadWritten> {};

// The four names are required and the three optional texts may be absent or
// null; any other member may be absent and keeps its default (UDP, 5060, no
// registration on start, SRTP disabled, a plain password), but a present
// null is refused. The port is a u16.
template <>
struct Codec<database::AccountConfig> : RecordCodec<database::AccountConfig, Crossing::ReadWritten> {};

// id, name and source are required texts, isProvisioned and blfEnabled
// required booleans; the other texts may be absent or null, and an empty
// text stays empty. A wrong value is reported before a missing field.
template <>
struct Codec<database::Contact> : RecordCodec<database::Contact, Crossing::ReadWritten> {};

template <>
struct Codec<database::CallHistoryEntry> : RecordCodec<database::CallHistoryEntry, Crossing::ReadWritten> {};

// id and position (i32) and isActive are required; the four texts may be
// absent or null.
template <>
struct Codec<database::Softkey> : RecordCodec<database::Softkey, Crossing::ReadWritten> {};

template <>
struct Codec<database::BlfEntry> : RecordCodec<database::BlfEntry, Crossing::ReadWritten> {};

}  // namespace api
