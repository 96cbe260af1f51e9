/*
 * Returns a fixed list of candidate paths without looking at the disk, so a path listed here may
 * not exist.
 */
#include "internal/platform/trust_roots.h"

namespace qv::platform {

#ifdef _WIN32

std::span<const char* const> caBundlePaths() { return {}; }

#else

std::span<const char* const> caBundlePaths() {
    // Static, because the returned span only points at it.
    static constexpr const char* kPaths[] = {
        "/etc/ssl/certs/ca-certificates.crt",
        "/etc/pki/tls/certs/ca-bundle.crt",
        "/etc/ssl/ca-bundle.pem",
        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
        "/etc/ssl/cert.pem",
    };
    return kPaths;
}

#endif

}  // namespace qv::platform
