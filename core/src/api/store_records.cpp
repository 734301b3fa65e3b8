#include "api/store_records.h"

#include "api/record_table.h"

namespace api {

using database::AccountConfig;
using database::AccountInput;
using database::AccountRecord;
using database::BlfEntry;
using database::CallHistoryEntry;
using database::Contact;
using database::Softkey;

template <>
struct RecordTable<AccountInput> {
    static constexpr const char* name = "AccountInput";
    static constexpr auto fields = std::tuple{
        required("id", &AccountInput::id),
        required("displayName", &AccountInput::display_name),
        required("sipUser", &AccountInput::sip_user),
        required("sipDomain", &AccountInput::sip_domain),
        optional("sipPassword", &AccountInput::sip_password),
        optional("authUser", &AccountInput::auth_user),
        optional("outboundProxy", &AccountInput::outbound_proxy),
        required("transport", &AccountInput::transport, kTransport),
        required("port", &AccountInput::port),
        required("registerOnStart", &AccountInput::register_on_start),
        optional("srtpMode", &AccountInput::srtp_mode, kSrtpMode),
        optional("voicemailNumber", &AccountInput::voicemail_number),
        optional("voicemailUri", &AccountInput::voicemail_uri),
        optional("pickupPrefix", &AccountInput::pickup_prefix),
    };
};

template <>
struct RecordTable<AccountRecord> {
    static constexpr const char* name = "AccountRecord";
    static constexpr auto fields = std::tuple{
        required("id", &AccountRecord::id),
        required("displayName", &AccountRecord::display_name),
        required("sipUser", &AccountRecord::sip_user),
        required("sipDomain", &AccountRecord::sip_domain),
        required("hasPassword", &AccountRecord::has_password),
        optional("authUser", &AccountRecord::auth_user),
        optional("outboundProxy", &AccountRecord::outbound_proxy),
        required("transport", &AccountRecord::transport, kTransport),
        required("port", &AccountRecord::port),
        required("isDefault", &AccountRecord::is_default),
        required("registerOnStart", &AccountRecord::register_on_start),
        required("srtpMode", &AccountRecord::srtp_mode, kSrtpMode),
        optional("voicemailNumber", &AccountRecord::voicemail_number),
        optional("voicemailUri", &AccountRecord::voicemail_uri),
        optional("pickupPrefix", &AccountRecord::pickup_prefix),
    };
};

template <>
struct RecordTable<AccountConfig> {
    static constexpr const char* name = "AccountConfig";
    // The page only ever writes it (the argument of sip_register), so what
    // the decoder lets it leave out is optional in the description.
    static constexpr Crossing described_as = Crossing::Read;
    static constexpr auto fields = std::tuple{
        required("id", &AccountConfig::id),
        required("displayName", &AccountConfig::display_name),
        required("sipUser", &AccountConfig::sip_user),
        required("sipDomain", &AccountConfig::sip_domain),
        optional("sipPassword", &AccountConfig::sip_password),
        optional("authUser", &AccountConfig::auth_user),
        optional("outboundProxy", &AccountConfig::outbound_proxy),
        defaulted("transport", &AccountConfig::transport, kTransport),
        defaulted("port", &AccountConfig::port),
        defaulted("registerOnStart", &AccountConfig::register_on_start),
        defaulted("srtpMode", &AccountConfig::srtp_mode, kSrtpMode),
        defaulted("passwordIsHa1", &AccountConfig::password_is_ha1),
        optional("voicemailUri", &AccountConfig::voicemail_uri),
        optional("pickupPrefix", &AccountConfig::pickup_prefix),
    };
};

template <>
struct RecordTable<Contact> {
    static constexpr const char* name = "Contact";
    static constexpr MissingFields missing_fields = MissingFields::AfterValues;
    static constexpr auto fields = std::tuple{
        required("id", &Contact::id),
        required("name", &Contact::name),
        optional("extension", &Contact::extension),
        optional("phone", &Contact::phone),
        optional("email", &Contact::email),
        optional("department", &Contact::department),
        optional("avatarUrl", &Contact::avatar_url),
        optional("speedDial", &Contact::speed_dial),
        required("isProvisioned", &Contact::is_provisioned),
        required("blfEnabled", &Contact::blf_enabled),
        required("source", &Contact::source),
    };
};

template <>
struct RecordTable<CallHistoryEntry> {
    static constexpr const char* name = "CallHistoryEntry";
    static constexpr auto fields = std::tuple{
        required("id", &CallHistoryEntry::id),
        optional("accountId", &CallHistoryEntry::account_id),
        required("direction", &CallHistoryEntry::direction, kCallDirection),
        required("remoteNumber", &CallHistoryEntry::remote_number),
        optional("remoteName", &CallHistoryEntry::remote_name),
        optional("contactId", &CallHistoryEntry::contact_id),
        optional("startedAt", &CallHistoryEntry::started_at),
        optional("answeredAt", &CallHistoryEntry::answered_at),
        optional("endedAt", &CallHistoryEntry::ended_at),
        required("durationSeconds", &CallHistoryEntry::duration_seconds),
        optional("sipCallId", &CallHistoryEntry::sip_call_id),
        optional("recordingPath", &CallHistoryEntry::recording_path),
    };
};

template <>
struct RecordTable<Softkey> {
    static constexpr const char* name = "Softkey";
    static constexpr auto fields = std::tuple{
        required("id", &Softkey::id),
        required("position", &Softkey::position),
        optional("label", &Softkey::label),
        optional("icon", &Softkey::icon),
        optional("actionType", &Softkey::action_type),
        optional("actionValue", &Softkey::action_value),
        required("isActive", &Softkey::is_active),
    };
};

template <>
struct RecordTable<BlfEntry> {
    static constexpr const char* name = "BlfEntry";
    static constexpr auto fields = std::tuple{
        required("id", &BlfEntry::id),
        required("accountId", &BlfEntry::account_id),
        required("extension", &BlfEntry::extension),
        optional("label", &BlfEntry::label),
        required("position", &BlfEntry::position),
        required("isActive", &BlfEntry::is_active),
        defaulted("mode", &BlfEntry::mode, kLampMode),
    };
};

template struct RecordCodec<AccountInput, Crossing::Read>;
template struct RecordCodec<AccountRecord, Crossing::ReadWritten>;
template struct RecordCodec<AccountConfig, Crossing::ReadWritten>;
template struct RecordCodec<Contact, Crossing::ReadWritten>;
template struct RecordCodec<CallHistoryEntry, Crossing::ReadWritten>;
template struct RecordCodec<Softkey, Crossing::ReadWritten>;
template struct RecordCodec<BlfEntry, Crossing::ReadWritten>;

}  // namespace api
