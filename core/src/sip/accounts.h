#pragma once
// Accounts of the SIP stack and their registration: add (or replace), remove,
// renew, and the stack's registration callback that reports each change of
// state as sip:registration_state.

#include <string>

#include "common/result.h"
#include "database/account_records.h"
#include "sip/engine.h"

namespace sip {

orl::Status add_account(Engine& engine, database::AccountConfig config);
orl::Status remove_account(Engine& engine, const std::string& account_id);
orl::Status force_reregister(Engine& engine, const std::string& account_id);

void on_registration_state(Engine& engine, int acc_id);

// "registered" for 200, "registering" for 100 to 199, else "failed".
const char* registration_state_for(int status);

// Why a registration in the failed state failed: "unreachable" when the
// registrar never answered, "credentials" when it refused our credentials
// (a challenge we could not answer, or 403 to a REGISTER that carried our
// answer), "refused" for any other refusal.
const char* registration_failure_cause(int status, bool answered, bool credentials_sent);

}  // namespace sip
