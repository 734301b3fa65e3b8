#pragma once
// The configuration export and import: contacts, softkeys and settings as
// one JSON document ({contacts, exportedAt, settings, softkeys, version}),
// and that document read back under the same guards as set_setting.

#include <string>

#include "common/result.h"
#include "database/database.h"
#include "api/codec.h"
#include "sip/engine.h"

namespace commands {

// Every contact (name order), every softkey (position order) and every
// setting, the prov. keys included. A generic value: every object's members
// are in byte order of their keys. Fails with the first failed read's text,
// returning nothing partial.
orl::Result<api::Json> export_configuration(database::Database& db);

// Stores what it can of `data`, item by item and without a transaction:
// contacts first, then softkeys (action-checked), then settings through the
// settings writer (prov. and managed keys refused, only string values
// stored, each checked against what the document's others leave, applied on
// `running` when its stack is up). Unreadable or refused items are skipped,
// some with a warning. Answers "{} itens importados" with the number of
// contacts stored; never fails.
std::string import_configuration(const api::Json& data, database::Database& db, sip::Engine* running);

}  // namespace commands
