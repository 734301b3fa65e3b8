/*
 * Downloads a contact list and upserts its entries one by one, so a bad entry or a failed write
 * costs that entry alone and the rest are still stored. Fetching, URL vetting and JSON reading
 * come from fetch_json, and the entry format is the one provisioning documents use.
 */
#include "provisioning/contact_list.h"

#include "common/log.h"
#include "common/url.h"
#include "database/contacts.h"
#include "provisioning/document.h"

namespace provisioning {
namespace {

constexpr const char* kListTarget = "dorvani_lib::commands::settings";

}  // namespace

// Rebuilt from chosen parts rather than cut from the text, so user information and the fragment
// are left out along with the query. Text that does not parse is not echoed.
std::string url_without_query(const std::string& url) {
    auto parsed = orl::url::parse(url);
    if (!parsed || !parsed->host) return "[unreadable URL]";
    std::string out = parsed->scheme + "://" + parsed->host->serialize();
    if (parsed->port) out += ":" + std::to_string(*parsed->port);
    return out + parsed->pathname();
}

orl::Result<std::uint64_t> fetch_provisioned_contacts(const std::string& url, const FetchSettings& settings,
                                                      database::Database& db) {
    auto list = fetch_json(url, settings);
    if (!list) return list.error();
    const Json* contacts = nullptr;
    if (list->is_object())
        if (auto it = list->find("contacts"); it != list->end() && it->is_array()) contacts = &*it;
    if (!contacts) return orl::make_error("missing 'contacts' array in JSON");

    std::uint64_t stored = 0;
    for (const Json& item : *contacts) {
        auto contact = read_contact_item(item, /*read_blf=*/false);
        // An entry without a usable name is passed over silently and not counted.
        if (!contact) continue;
        if (auto written = database::upsert_contact(*contact, db); !written) {
            LOG_WARN(kListTarget, "provisioned contact upsert failed: {}", written.message());
            continue;
        }
        ++stored;
    }
    LOG_INFO(kListTarget, "Provisioned {} contacts from {}", stored, url_without_query(url));
    return stored;
}

}  // namespace provisioning
