#pragma once
// Random version-4 UUIDs in their 36-character lower-case hyphenated form.

#include <cstddef>
#include <string>
#include <vector>

namespace orl {

// Draws its 122 random bits from the operating system's random source.
std::string new_uuid_v4();
// `count` of them from one draw of the random source, for many new records at once.
std::vector<std::string> new_uuids_v4(std::size_t count);

}  // namespace orl
