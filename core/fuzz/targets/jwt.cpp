// The agent's session token: a claim read from the payload of a JWT the
// server hands out, and the base64 forms it is written in.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/jwt_claim.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Input input(data, size);
    const std::string_view name = input.piece("\n");
    const std::string_view token = input.rest();
    (void)agent::jwt_claim(token, name);
    (void)agent::jwt_claim(token, "exp");
    (void)agent::decode_base64_unpadded(token, true);
    (void)agent::decode_base64_unpadded(token, false);
    return 0;
}
