#include "database/argon2_phc.h"

#include <argon2.h>
#include <sys/mman.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace database {
namespace {

// ---- the PHC string format ---------------------------------------------------
// $<id>[$v=<version>][$<name>=<value>(,<name>=<value>)*][$<salt>[$<hash>]]

struct PhcString {
    std::string algorithm;
    std::optional<std::uint32_t> version;
    std::vector<std::pair<std::string, std::string>> params;
    std::optional<std::string> salt;
    std::optional<std::vector<std::uint8_t>> hash;
};

bool is_symbol_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_b64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool is_symbol(std::string_view text) {
    if (text.empty() || text.size() > 32) return false;
    for (char c : text)
        if (!is_symbol_char(c)) return false;
    return true;
}

bool is_param_value(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!is_b64_char(c) && c != '.' && c != '-') return false;
    return true;
}

std::optional<std::uint32_t> parse_decimal(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Unpadded standard Base64; rejects stray characters, impossible lengths and
// non-zero leftover bits, so that every byte string has one spelling.
std::optional<std::vector<std::uint8_t>> decode_b64(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (char c : text) {
        const int v = b64_value(c);
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> bit_count));
            bits &= (1u << bit_count) - 1;
        }
    }
    if (bits != 0) return std::nullopt;
    return out;
}

std::string encode_b64(const std::uint8_t* data, std::size_t size) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size * 4 + 2) / 3);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (std::size_t i = 0; i < size; ++i) {
        bits = (bits << 8) | data[i];
        bit_count += 8;
        while (bit_count >= 6) {
            bit_count -= 6;
            out.push_back(kAlphabet[(bits >> bit_count) & 0x3f]);
        }
    }
    if (bit_count > 0) out.push_back(kAlphabet[(bits << (6 - bit_count)) & 0x3f]);
    return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

orl::Result<PhcString> parse_phc(std::string_view text) {
    if (text.empty() || text.front() != '$') return orl::make_error("PHC string must begin with '$'");
    auto fields = split(text.substr(1), '$');
    PhcString phc;
    std::size_t i = 0;
    if (!is_symbol(fields[i])) return orl::make_error("invalid algorithm identifier");
    phc.algorithm = std::string(fields[i++]);

    if (i < fields.size() && fields[i].starts_with("v=")) {
        phc.version = parse_decimal(fields[i].substr(2));
        if (!phc.version) return orl::make_error("invalid version");
        ++i;
    }
    if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
        for (auto pair : split(fields[i], ',')) {
            const auto eq = pair.find('=');
            if (eq == std::string_view::npos) return orl::make_error("parameter without a value");
            const auto name = pair.substr(0, eq);
            const auto value = pair.substr(eq + 1);
            if (!is_symbol(name)) return orl::make_error("invalid parameter name");
            if (!is_param_value(value)) return orl::make_error(fmt::format("invalid value of parameter '{}'", name));
            for (const auto& [seen, unused] : phc.params)
                if (seen == name) return orl::make_error(fmt::format("duplicate parameter '{}'", name));
            phc.params.emplace_back(name, value);
        }
        ++i;
    }
    if (i < fields.size()) {
        const auto salt = fields[i++];
        if (salt.empty()) return orl::make_error("empty salt");
        for (char c : salt)
            if (!is_b64_char(c)) return orl::make_error("invalid character in salt");
        phc.salt = std::string(salt);
    }
    if (i < fields.size()) {
        phc.hash = decode_b64(fields[i++]);
        if (!phc.hash || phc.hash->empty()) return orl::make_error("invalid Base64 in hash");
    }
    if (i < fields.size()) return orl::make_error("too many fields");
    return phc;
}

// ---- Argon2 ------------------------------------------------------------------

// Stored strings come from the credential store and from provisioning
// documents; costs beyond these would stall the caller's thread for minutes
// or exhaust memory, so such a string simply does not match.
constexpr std::uint32_t kMaxMemoryKiB = 1u << 20;  // 1 GiB
constexpr std::uint32_t kMaxPasses = 32;
constexpr std::uint32_t kMaxParallelism = 16;

struct Argon2Params {
    argon2_type type;
    std::uint32_t version;
    std::uint32_t memory_kib = kArgon2MemoryKiB;
    std::uint32_t passes = kArgon2Passes;
    std::uint32_t parallelism = kArgon2Parallelism;
};

std::optional<argon2_type> argon2_type_named(std::string_view name) {
    if (name == "argon2id") return Argon2_id;
    if (name == "argon2i") return Argon2_i;
    if (name == "argon2d") return Argon2_d;
    return std::nullopt;
}

std::optional<Argon2Params> argon2_params(const PhcString& phc) {
    const auto type = argon2_type_named(phc.algorithm);
    if (!type) return std::nullopt;
    Argon2Params params{*type, phc.version.value_or(ARGON2_VERSION_10)};
    if (params.version != ARGON2_VERSION_10 && params.version != ARGON2_VERSION_13) return std::nullopt;
    for (const auto& [name, text] : phc.params) {
        const auto value = parse_decimal(text);
        if (!value) return std::nullopt;
        if (name == "m") params.memory_kib = *value;
        else if (name == "t") params.passes = *value;
        else if (name == "p") params.parallelism = *value;
        else return std::nullopt;  // a key id or associated data we do not hold
    }
    if (params.memory_kib > kMaxMemoryKiB || params.passes > kMaxPasses || params.parallelism > kMaxParallelism)
        return std::nullopt;
    return params;
}

// The hasher's work area (19 MiB for our own hashes, up to 1 GiB for a
// stored string's costs) is mapped for each hash and unmapped after it.
// Left to malloc, an area this large stays in the heap once freed, for the
// rest of the process.
int map_work_area(std::uint8_t** memory, std::size_t bytes) {
    void* area = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
    *memory = static_cast<std::uint8_t*>(area);
    return ARGON2_OK;
}

void unmap_work_area(std::uint8_t* memory, std::size_t bytes) { ::munmap(memory, bytes); }

int hash_raw(const Argon2Params& params, std::string_view secret, const std::uint8_t* salt, std::size_t salt_size,
             std::vector<std::uint8_t>& out) {
    argon2_context context{};
    context.out = out.data();
    context.outlen = static_cast<std::uint32_t>(out.size());
    // Read only: the flags below never ask the hasher to wipe the input.
    context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(secret.data()));
    context.pwdlen = static_cast<std::uint32_t>(secret.size());
    context.salt = const_cast<std::uint8_t*>(salt);
    context.saltlen = static_cast<std::uint32_t>(salt_size);
    context.t_cost = params.passes;
    context.m_cost = params.memory_kib;
    context.lanes = params.parallelism;
    context.threads = params.parallelism;
    context.version = params.version;
    context.allocate_cbk = map_work_area;
    context.free_cbk = unmap_work_area;
    context.flags = ARGON2_DEFAULT_FLAGS;
    if (secret.size() > ARGON2_MAX_PWD_LENGTH) return ARGON2_PWD_TOO_LONG;
    return argon2_ctx(&context, params.type);
}

bool equal_in_constant_time(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return false;
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

orl::Status fill_random(std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::getrandom(out + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return orl::make_error(fmt::format("random source: {}", std::strerror(errno)));
        }
        done += static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace

orl::Result<std::string> hash_argon2id_phc(std::string_view secret) {
    std::array<std::uint8_t, kArgon2SaltBytes> salt{};
    if (auto drawn = fill_random(salt.data(), salt.size()); !drawn)
        return orl::make_error(fmt::format("argon2 hash: {}", drawn.message()));

    const Argon2Params params{Argon2_id, ARGON2_VERSION_13};
    std::vector<std::uint8_t> hash(kArgon2HashBytes);
    const int rc = hash_raw(params, secret, salt.data(), salt.size(), hash);
    if (rc != ARGON2_OK) return orl::make_error(fmt::format("argon2 hash: {}", argon2_error_message(rc)));
    return fmt::format("$argon2id$v={}$m={},t={},p={}${}${}", params.version, params.memory_kib, params.passes,
                       params.parallelism, encode_b64(salt.data(), salt.size()),
                       encode_b64(hash.data(), hash.size()));
}

orl::Result<bool> verify_argon2id_phc(std::string_view secret, std::string_view phc_text) {
    auto phc = parse_phc(phc_text);
    if (!phc) return phc.error();
    const auto params = argon2_params(*phc);
    if (!params || !phc->salt || !phc->hash) return false;
    const auto salt = decode_b64(*phc->salt);
    if (!salt) return false;

    std::vector<std::uint8_t> computed(phc->hash->size());
    const int rc = hash_raw(*params, secret, salt->data(), salt->size(), computed);
    if (rc != ARGON2_OK) return false;
    return equal_in_constant_time(computed, *phc->hash);
}

std::optional<Argon2Costs> argon2_phc_costs(std::string_view phc_text) {
    auto phc = parse_phc(phc_text);
    if (!phc || !phc->salt || !phc->hash || !decode_b64(*phc->salt)) return std::nullopt;
    const auto params = argon2_params(*phc);
    if (!params) return std::nullopt;
    return Argon2Costs{params->memory_kib, params->passes, params->parallelism};
}

}  // namespace database
