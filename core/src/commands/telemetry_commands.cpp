#include <unistd.h>

#include <memory>
#include <mutex>

#include "commands/registry.h"
#include "provisioning/process_sampler.h"
#include "shell/analytics.h"

namespace commands {
namespace {

// One sampler for the life of the surface: each sample's processor figure
// covers the time since the one before.
struct SharedSampler {
    std::once_flag made;
    std::mutex mutex;
    std::optional<provisioning::ProcessSampler> sampler;
};

}  // namespace

void register_telemetry_commands(api::CommandSurface& surface, const shell::AnalyticsClient& analytics) {
    auto shared = std::make_shared<SharedSampler>();
    surface.add_sync("telemetry_get_perf", {}, [shared]() -> orl::Result<api::PerfSample> {
        const pid_t self = ::getpid();
        std::call_once(shared->made, [&] { shared->sampler.emplace(); });
        std::lock_guard lock(shared->mutex);
        shared->sampler->refresh(self);
        return provisioning::perf_sample(shared->sampler->lookup(self));
    });
    // Whether this build sends analytics anywhere: without a service there
    // is nothing for the user to agree to.
    surface.add_sync("telemetry_available", {}, [&analytics]() -> orl::Result<bool> { return analytics.enabled(); });
}

}  // namespace commands
