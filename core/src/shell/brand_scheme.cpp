/*
 * Picks one of the caller's two images by exact path match and copies its bytes into the response;
 * other paths get the default 404.
 */
#include "shell/brand_scheme.h"

namespace shell {

SchemeResponse brand_response(std::string_view path, std::string_view logo, std::string_view light_logo) {
    if (path.empty()) path = "/";
    std::string_view image;
    if (path == "/logo" || path == "/logo.png")
        image = logo;
    else if (path == "/logo-light" || path == "/logo-light.png")
        image = light_logo;
    else
        return {};
    if (image.empty()) return SchemeResponse{500, {}, {}};
    // The year-long immutable caching suits images that change only with the program.
    return SchemeResponse{200,
                          {{"Content-Type", "image/png"}, {"Cache-Control", "public, max-age=31536000, immutable"}},
                          std::string(image)};
}

}  // namespace shell
