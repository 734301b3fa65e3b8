#pragma once
// Random version-4 UUIDs in their 36-character lower-case hyphenated form.

#include <string>

namespace orl {

// Draws its 122 random bits from the operating system's random source.
std::string new_uuid_v4();

}  // namespace orl
