#include "shell/first_frame.h"

#include "database/accounts.h"
#include "database/settings.h"
#include "database/settings_table.h"

namespace shell {

namespace {

// The page stores its choices as JSON texts ("\"dark\""); a bare text is
// itself the value.
std::string stored_text(database::Database& db, std::string_view key) {
    auto value = database::settings::get_value(key, db);
    if (!value || !*value) return {};
    std::string text = **value;
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

// The texts' language for a language tag or locale name ("en_US.UTF-8",
// "es-MX"): its own where the page has texts for it, else the fallback's
// (the web view hands the page the C locale as the language "C").
std::string texts_language(std::string_view tag) {
    const std::string_view base = tag.substr(0, tag.find_first_of("-_.@"));
    if (base == "en") return "en";
    if (base == "es") return "es";
    return "pt-BR";
}

}  // namespace

FirstFrame read_first_frame(database::Database& db, std::string_view locale) {
    FirstFrame frame;
    if (const std::string layout = stored_text(db, database::keys::kLayoutMode); layout == "expanded" || layout == "compact")
        frame.layout = layout;
    if (const std::string theme = stored_text(db, database::keys::kAppTheme); theme == "dark" || theme == "light")
        frame.theme = theme;
    // Accounts that cannot be read show the welcome, as the page does.
    if (auto accounts = database::list_accounts(db); accounts && !accounts->empty()) frame.screen = "dialer";
    const std::string chosen = stored_text(db, database::keys::kAppearanceLang);
    frame.language = texts_language(chosen.empty() ? locale : std::string_view(chosen));
    return frame;
}

std::string first_frame_asset(const FirstFrame& frame) {
    return "/frames/" + frame.layout + "-" + frame.theme + "-" + frame.language + "-" + frame.screen + ".html";
}

std::string with_first_frame(std::string document, std::string_view frame_markup, const FirstFrame& frame) {
    constexpr std::string_view kRoot = "<div id=\"root\"></div>";
    constexpr std::string_view kHtml = "<html";
    const auto root = document.find(kRoot);
    const auto html = document.find(kHtml);
    if (root == std::string::npos || html == std::string::npos || html > root) return document;
    document.insert(root + kRoot.size() - std::string_view("</div>").size(), frame_markup);
    if (frame.theme == "dark") document.insert(html + kHtml.size(), " class=\"dark\"");
    return document;
}

}  // namespace shell
