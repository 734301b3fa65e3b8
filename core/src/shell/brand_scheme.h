#pragma once
// The `brand` scheme: the product logo, compiled into the program, served
// to the web view as an ordinary image.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

struct SchemeResponse {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Answers one request by its path alone (query excluded): "/logo" is the
// embedded image `logo`, "/logo-light" its variant drawn for dark
// backgrounds; an empty image cannot make a response and answers 500.
SchemeResponse brand_response(std::string_view path, std::string_view logo, std::string_view light_logo);

}  // namespace shell
