#include "sip/notification_texts.h"

#include <fmt/format.h>

#include "common/ascii.h"

namespace sip {

namespace {

struct Titles {
    std::string_view incoming;
    std::string_view missed;
    std::string_view voicemail;
    std::string_view new_word;  // before "old": "{} new, {} old"
    std::string_view old_word;
};

constexpr Titles kPortuguese{"Chamada recebida", "Chamada perdida", "Nova mensagem de voz", "novas", "antigas"};
constexpr Titles kEnglish{"Incoming call", "Missed call", "New voicemail", "new", "old"};
constexpr Titles kSpanish{"Llamada entrante", "Llamada perdida", "Nuevo mensaje de voz", "nuevos", "antiguos"};

const Titles& titles_for(std::string_view language) {
    const std::string base = orl::ascii_lower(language.substr(0, language.find_first_of("-_")));
    if (base == "en") return kEnglish;
    if (base == "es") return kSpanish;
    return kPortuguese;
}

}  // namespace

std::string_view notification_title(Notification kind, std::string_view language) {
    const Titles& titles = titles_for(language);
    switch (kind) {
        case Notification::IncomingCall: return titles.incoming;
        case Notification::MissedCall: return titles.missed;
        case Notification::Voicemail: break;
    }
    return titles.voicemail;
}

std::string voicemail_counts_text(unsigned new_messages, unsigned old_messages, std::string_view language) {
    const Titles& titles = titles_for(language);
    return fmt::format("{} {}, {} {}", new_messages, titles.new_word, old_messages, titles.old_word);
}

}  // namespace sip
