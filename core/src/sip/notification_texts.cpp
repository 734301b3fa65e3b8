#include "sip/notification_texts.h"

#include "common/ascii.h"

namespace sip {

namespace {

struct Titles {
    std::string_view incoming;
    std::string_view missed;
};

constexpr Titles kPortuguese{"Chamada recebida", "Chamada perdida"};
constexpr Titles kEnglish{"Incoming call", "Missed call"};
constexpr Titles kSpanish{"Llamada entrante", "Llamada perdida"};

const Titles& titles_for(std::string_view language) {
    const std::string base = orl::ascii_lower(language.substr(0, language.find_first_of("-_")));
    if (base == "en") return kEnglish;
    if (base == "es") return kSpanish;
    return kPortuguese;
}

}  // namespace

std::string_view notification_title(Notification kind, std::string_view language) {
    const Titles& titles = titles_for(language);
    return kind == Notification::IncomingCall ? titles.incoming : titles.missed;
}

}  // namespace sip
