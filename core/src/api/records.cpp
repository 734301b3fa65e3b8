#include "api/records.h"

namespace api {
namespace {

template <class... Records>
std::string interfaces() {
    std::string out;
    ((out += Codec<Records>::ts_interface() + "\n"), ...);
    return out;
}

}  // namespace

std::string record_ts_declarations() {
    return interfaces<database::AccountInput, database::AccountRecord, database::AccountConfig, database::Contact,
                      database::CallHistoryEntry, database::Softkey, database::BlfEntry, sip::SipTraceEntry,
                      sip::AudioDevice, sip::AudioDeviceChoice, sip::StreamStats, sip::CallMediaInfo, sip::RecordingEntry,
                      sip::TranscriptionEvent, logs::LogEntry, AppInfo, SystemInfo, BundleResult, AgentSessionInfo,
                      AgentStatusPayload, RememberedSession, Pausa, Fila, RamalInfo, AgentSessionEnded,
                      AgentWsState, AgentErrorEvent, ImportResult,
                      ProvisioningState, UpdateInfo, PerfSample>() +
           // export_data builds the document as a generic JSON object.
           "export interface ExportDocument {\n  contacts: Contact[];\n  exportedAt: string;\n"
           "  settings: Record<string, string>;\n  softkeys: Softkey[];\n  version: string;\n}\n\n";
}

}  // namespace api
