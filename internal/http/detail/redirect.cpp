/*
 * Decides after each answer whether a call goes on, and holds the request that is current.
 * onAnswer checks the status, the Location and the request limit before it touches the chain, so a
 * final answer or a failure leaves the current request as it was. Only a followed redirect
 * replaces method, URL and fields, and those fields are built afresh from the first request's each
 * time.
 */
#include "internal/http/detail/redirect.h"

#include "internal/net/fields.h"
#include "internal/text/ascii.h"
#include "internal/text/quote.h"

#include <algorithm>

namespace qv::http {
namespace {

// Counts the first request too: requests_ starts at 1, nine redirects bring it to 10, and the
// tenth fails.
constexpr int kMostRequests = 10;

// Fields that speak for the user, kept from hosts the call was not meant for.
bool isCredential(std::string_view name) {
    for (std::string_view credential : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2",
                                        "Proxy-Authorization", "Proxy-Authenticate"}) {
        if (text::equalsIgnoringCase(name, credential)) return true;
    }
    return false;
}

// sub is parent, or a name under it ("api.example.com" under "example.com").
// An IPv6 address is only ever itself.
bool isDomainOrSubdomain(std::string_view sub, std::string_view parent) {
    if (sub == parent) return true;
    // A zone can hold any text, so "::1%.example.com" would otherwise pass as a name under
    // "example.com".
    if (sub.find_first_of(":%") != std::string_view::npos) return false;
    // The dot must stand right before the parent: "badexample.com" ends with "example.com" but has
    // "d" there. The size test keeps that index from wrapping below zero.
    return sub.size() > parent.size() && sub.ends_with(parent) && sub[sub.size() - parent.size() - 1] == '.';
}

std::string refererFor(url::Url previous) {
    previous.hasUser = previous.hasPassword = false;
    previous.username.clear();
    previous.password.clear();
    previous.fragment.clear();
    previous.rawFragment.clear();
    return previous.toString();
}

RedirectStep failure(url::Url url, std::string cause) {
    RedirectStep step;
    step.kind = RedirectStep::Kind::fail;
    step.failedUrl = std::move(url);
    step.cause = std::move(cause);
    return step;
}

}  // namespace

// Members are initialised in the order the class declares them, so the first* copies must stay
// declared before the members that move from the same parameters.
RedirectChain::RedirectChain(std::string method, url::Url url, net::HeaderFields headers)
    : firstMethod_(method),
      firstHost_(url.host),
      firstHostname_(url.hostname()),
      firstHeaders_(headers),
      method_(std::move(method)),
      url_(std::move(url)),
      headers_(std::move(headers)) {}

RedirectStep RedirectChain::onAnswer(int status, const net::HeaderFields& answerFields) {
    RedirectStep step;
    std::string nextMethod = method_;
    switch (status) {
    case 301:
    case 302:
    case 303:
        if (method_ != "GET" && method_ != "HEAD") nextMethod = "GET";
        break;
    case 307:
    case 308:
        step.keepsBody = true;
        break;
    default:
        return step;
    }
    std::string_view location = net::fieldValue(answerFields, "Location");
    // A fresh step, because 307 and 308 have already set keepsBody in the other one.
    if (location.empty()) return RedirectStep{};

    auto reference = url::parse(location);
    if (!reference) {
        return failure(url_, "failed to parse Location header " + text::quote(url::redactText(location)) + ": " +
                                 reference.error().text());
    }
    if (requests_ >= kMostRequests) return failure(*reference, "stopped after 10 redirects");
    url::Url next = url::resolveReference(url_, *reference);

    // Once set, the flag stays: from a.com to b.org and back to a.com, the credentials remain out.
    // A new port alone does not set it, since the host names without ports are compared.
    if (!leavesCredentials_ && next.host != firstHost_) {
        leavesCredentials_ = !isDomainOrSubdomain(next.hostname(), firstHostname_);
    }
    net::HeaderFields fields = firstHeaders_;
    if (leavesCredentials_) std::erase_if(fields, [](const net::HeaderField& field) { return isCredential(field.name); });

    const bool httpsToHttp = url_.scheme == "https" && next.scheme == "http";
    if (!httpsToHttp && net::fieldValue(fields, "Referer").empty()) {
        // Removes an empty Referer so that the new one is not a second line.
        std::erase_if(fields, [](const net::HeaderField& field) { return text::equalsIgnoringCase(field.name, "Referer"); });
        fields.push_back({"Referer", refererFor(url_)});
    }

    ++requests_;
    method_ = std::move(nextMethod);
    url_ = std::move(next);
    headers_ = std::move(fields);
    step.kind = RedirectStep::Kind::follow;
    return step;
}

}  // namespace qv::http
