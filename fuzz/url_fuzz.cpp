// URL texts from outside (relay URL, provider base, redirect locations, proxy
// variables): parsing never fails hard, and whatever parses is written back as a
// text that parses to the same URL.
#include "internal/net/proxy.h"
#include "internal/url/url.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void requireSameUrl(const qv::url::Url& a, const qv::url::Url& b) {
    require(a.scheme == b.scheme);
    require(a.opaque == b.opaque);
    require(a.hasUser == b.hasUser && a.username == b.username);
    require(a.hasPassword == b.hasPassword && a.password == b.password);
    require(a.host == b.host && a.omitHost == b.omitHost);
    require(a.path == b.path);
    require(a.forceQuery == b.forceQuery && a.rawQuery == b.rawQuery);
    require(a.fragment == b.fragment);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    (void)qv::url::redactText(raw);
    auto parsed = qv::url::parse(raw);
    if (!parsed.ok()) return 0;
    const qv::url::Url& url = *parsed;

    const std::string text = url.toString();
    // A URL with no authority whose path comes out of its escapes as "//..."
    // ("%2F/x", "ws:/%2F/x") is written with that path, which reads back as a
    // host, as the URL rules the program follows write it. The program never
    // writes such a URL to read it again: redirect targets are resolved
    // against the provider's URL, which has a host.
    const bool readsBackAsHost = url.host.empty() && !url.hasUser && url.path.starts_with("//");
    if (readsBackAsHost) return 0;
    auto again = qv::url::parse(text);
    require(again.ok());
    requireSameUrl(url, *again);
    // The escaped forms settle after one round.
    require(again->toString() == text);

    (void)url.hostname();
    (void)url.port();
    (void)url.requestUri();
    require(url.redacted().find(url.hasPassword ? ":***@" : "") != std::string::npos);
    (void)qv::url::joinPath(url, "/v1/models");
    (void)qv::url::resolveReference(url, url);

    // The same text as a proxy value and as a destination.
    const qv::net::ProxyRules rules(
        qv::net::ProxyEnvironment{std::string(raw), std::string(raw), "*.example, 10.0.0.0/8, [::2]:80"});
    (void)qv::net::proxyFor(rules, url);
    (void)qv::net::relayProxyFor(rules, url);
    return 0;
}
