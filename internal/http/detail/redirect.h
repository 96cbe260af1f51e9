// The redirects of one call, which the client follows itself (curl is told to
// follow none): which answers lead to a further request, and what that request
// is. At most 10 requests go out per call in all.
#pragma once

#include "internal/net/head.h"
#include "internal/url/url.h"

#include <string>

namespace qv::http {

struct RedirectStep {
    enum class Kind {
        finalAnswer,  // the answer is the call's final answer, as it is
        follow,       // the chain has moved on to its next request
        fail,         // the call ends with an error
    };
    Kind kind = Kind::finalAnswer;
    bool keepsBody = false;  // follow: the body goes again; otherwise the next request has none
    url::Url failedUrl;      // fail: the URL the error names
    std::string cause;       // fail
};

class RedirectChain {
public:
    // The first request of a call, with its own header fields (canonical
    // names). Basic credentials from a URL's user information are not among
    // them: requestHead makes them for each request from its own URL, so they
    // go along on a redirect only where the URL keeps its user information.
    RedirectChain(std::string method, url::Url url, net::HeaderFields headers);

    // The request to send now.
    const std::string& method() const { return method_; }
    const url::Url& url() const { return url_; }
    const net::HeaderFields& headers() const { return headers_; }

    // The method every error of the call names: the first request's.
    const std::string& firstMethod() const { return firstMethod_; }

    // Decides on the answer to the current request. 301, 302, 303, 307 and 308
    // with a non-empty Location are followed: the Location is resolved
    // against the current URL; 307 and 308 repeat the method and the body,
    // the others turn every method but exactly "GET" and "HEAD" into "GET"
    // without a body. The next request carries the first one's fields, but
    // Authorization, Www-Authenticate, Cookie, Cookie2, Proxy-Authorization
    // and Proxy-Authenticate are left out for the rest of the chain once it
    // reaches a host that is neither the first one nor a subdomain of it; a
    // Referer naming the current URL without user information and fragment is
    // added unless the fields hold a non-empty one or the chain goes from
    // https to http. Fails with `failed to parse Location header "...": ...`
    // (naming the current URL), or with "stopped after 10 redirects" when a
    // tenth redirect would make an eleventh request (naming the Location).
    RedirectStep onAnswer(int status, const net::HeaderFields& answerFields);

private:
    std::string firstMethod_;
    std::string firstHost_;      // with its port
    std::string firstHostname_;  // without
    net::HeaderFields firstHeaders_;
    std::string method_;
    url::Url url_;
    net::HeaderFields headers_;
    int requests_ = 1;
    bool leavesCredentials_ = false;
};

}  // namespace qv::http
