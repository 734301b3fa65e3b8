#include "shell/manifest.h"

#include <fmt/format.h>

#ifndef ORLENTIC_UPDATE_HOST
#define ORLENTIC_UPDATE_HOST "updates.orlentic.invalid"
#endif
#ifndef ORLENTIC_ANALYTICS_HOST
#define ORLENTIC_ANALYTICS_HOST "analytics.orlentic.invalid"
#endif
#ifndef ORLENTIC_PROVISIONING_HOST
#define ORLENTIC_PROVISIONING_HOST "provisioning.orlentic.invalid"
#endif

namespace shell::manifest {

std::string content_security_policy() {
    return fmt::format(
        "default-src 'self' ipc: http://ipc.localhost; "
        "script-src 'self'; "
        "connect-src 'self' ipc: http://ipc.localhost https://{} https://{} https://{}; "
        "img-src 'self' data: blob: asset: http://asset.localhost https://asset.localhost brand: "
        "http://brand.localhost https://brand.localhost; "
        "media-src 'self' blob: asset: http://asset.localhost https://asset.localhost; "
        "style-src 'self' 'unsafe-inline'; "
        "font-src 'self' data:; "
        "object-src 'none'; "
        "frame-ancestors 'none'; "
        "base-uri 'self'; "
        "form-action 'none'",
        ORLENTIC_UPDATE_HOST, ORLENTIC_ANALYTICS_HOST, ORLENTIC_PROVISIONING_HOST);
}

const char* build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

}  // namespace shell::manifest
