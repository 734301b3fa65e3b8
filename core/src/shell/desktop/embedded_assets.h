#pragma once
// The assets compiled into the program (a GResource bundle): the user
// interface's build output, the brand logo, the program icon and the page
// side of the command bridge.

#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// The file under the user interface's root ("/index.html"), if embedded.
std::optional<std::string> ui_asset(std::string_view path);
std::string logo_png();
std::string light_logo_png();
std::string icon_png();
std::string webkit_bridge_script();
std::string test_bridge_script();

// The Content-Type the web view gets for a file name.
std::string mime_type_for(std::string_view path);

}  // namespace desktop
