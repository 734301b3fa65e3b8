#pragma once
// Tests that need the session's Secret Service (scripts/test gives them a
// private bus with an unlocked gnome-keyring). Outside CI they skip when no
// Secret Service answers; under CI they fail instead, so they cannot be
// skipped silently.

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "database/credential_store.h"

namespace testsupport {

// Why the Secret Service cannot be used, or none when it answers.
inline std::optional<std::string> secret_service_missing() {
    auto probe = database::platform_secret_backend().read(database::kCredentialService, "__orlentic_test_probe__");
    if (probe) return std::nullopt;
    return probe.message();
}

inline bool running_under_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// A user part of our own for each test process: the tests run in parallel
// on one keyring.
inline std::string unique_user(const std::string& name) {
    return name + "-" + std::to_string(::getpid());
}

// Standard output of a shell command, and its exit status.
struct CommandOutput {
    int status = -1;
    std::string out;
};

inline CommandOutput run_command(const std::string& command) {
    CommandOutput result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), got);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// What `secret-tool` finds under our service and `user`: what another
// program on the desktop would see.
inline std::optional<std::string> secret_tool_lookup(const std::string& user) {
    auto found = run_command("secret-tool lookup service com.zentavir.orlentic user '" + user + "' 2>/dev/null");
    if (found.status != 0) return std::nullopt;
    return found.out;
}

}  // namespace testsupport

#define REQUIRE_SECRET_SERVICE()                                                              \
    do {                                                                                      \
        if (auto missing = ::testsupport::secret_service_missing()) {                         \
            if (::testsupport::running_under_ci()) FAIL() << "no Secret Service: " << *missing; \
            GTEST_SKIP() << "no Secret Service: " << *missing;                               \
        }                                                                                     \
    } while (0)
