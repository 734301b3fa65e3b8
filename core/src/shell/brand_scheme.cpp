#include "shell/brand_scheme.h"

namespace shell {

SchemeResponse brand_response(std::string_view path, std::string_view logo) {
    if (path.empty()) path = "/";
    if (path != "/logo" && path != "/logo.png") return {};
    if (logo.empty()) return SchemeResponse{500, {}, {}};
    return SchemeResponse{200,
                          {{"Content-Type", "image/png"}, {"Cache-Control", "public, max-age=31536000, immutable"}},
                          std::string(logo)};
}

}  // namespace shell
