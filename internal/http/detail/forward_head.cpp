#include "internal/http/detail/forward_head.h"

#include "internal/net/fields.h"
#include "internal/net/settings.h"
#include "internal/net/token.h"
#include "internal/text/ascii.h"
#include "internal/text/base64.h"
#include "internal/text/quote.h"

#include <algorithm>

namespace qv::http {
namespace {

Status checkFields(const net::HeaderFields& headers) {
    for (const auto& field : headers) {
        if (!net::isToken(field.name)) return Error("invalid header field name " + text::quote(field.name));
        if (!net::isFieldValue(field.value)) {
            // The value itself may be a secret: only the name is shown.
            return Error("invalid header field value for " + text::quote(field.name));
        }
    }
    return {};
}

// The host and port of the target: an empty port after ":" is dropped, and so
// is the zone of an IPv6 address, which means nothing to the peer.
std::string hostValue(const url::Url& target) {
    std::string host = target.host;
    if (!host.empty() && host.back() == ':') host.pop_back();
    if (host.starts_with('[')) {
        std::size_t close = host.rfind(']');
        std::size_t zone = host.rfind('%', close);
        if (close != std::string::npos && zone != std::string::npos) host.erase(zone, close - zone);
    }
    return host;
}

// One field as a curl line, the value without blanks at its ends. "Name;" is
// curl's form for an empty value ("Name:" would remove the field).
std::string fieldLine(std::string_view name, std::string_view value) {
    value = text::trimBlanks(value);
    std::string line(name);
    if (value.empty()) return line + ";";
    line += ": ";
    line += value;
    return line;
}

std::string basicCredentials(const url::Url& target) {
    std::string pair = target.username + ":" + target.password;
    std::string credentials = "Basic ";
    text::appendBase64(credentials, pair);
    return credentials;
}

// Fields whose line the client writes itself, or never.
bool writtenByClient(std::string_view name) {
    for (std::string_view own : {"Host", "User-Agent", "Content-Length", "Transfer-Encoding", "Trailer"}) {
        if (text::equalsIgnoringCase(name, own)) return true;
    }
    return false;
}

bool sendsEmptyLength(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

Result<RequestHead> requestHead(std::string_view method, const url::Url& target, const net::HeaderFields& headers,
                                std::size_t bodySize) {
    if (auto checked = checkFields(headers); !checked) return checked.error();

    RequestHead head;
    std::vector<std::string>& lines = head.curlLines;
    lines.push_back("Host: " + hostValue(target));

    // A User-Agent given empty means none at all; "User-Agent:" keeps curl's
    // own from being sent.
    if (const net::HeaderField* agent = net::findField(headers, "User-Agent")) {
        lines.push_back(agent->value.empty() ? "User-Agent:" : fieldLine("User-Agent", agent->value));
    } else {
        lines.push_back(std::string("User-Agent: ") + net::kDefaultUserAgent);
    }

    // curl sends a body, and with it fields of its own, exactly when the
    // request has one or its method always announces one.
    const bool withBody = bodySize > 0 || sendsEmptyLength(method);
    if (withBody) lines.push_back("Content-Length: " + std::to_string(bodySize));

    std::vector<net::HeaderField> own;
    own.reserve(headers.size() + 1);
    bool basic = target.hasUser && net::fieldValue(headers, "Authorization").empty();
    for (const auto& field : headers) {
        if (writtenByClient(field.name)) continue;
        if (basic && text::equalsIgnoringCase(field.name, "Authorization")) continue;  // empty, replaced below
        own.push_back(field);
    }
    if (basic) own.push_back({"Authorization", basicCredentials(target)});
    std::stable_sort(own.begin(), own.end(), [](const net::HeaderField& a, const net::HeaderField& b) { return a.name < b.name; });
    for (const auto& field : own) lines.push_back(fieldLine(field.name, field.value));

    head.asksGzip = net::fieldValue(headers, "Accept-Encoding").empty() && net::fieldValue(headers, "Range").empty() &&
                    method != "HEAD";
    if (head.asksGzip) lines.push_back("Accept-Encoding: gzip");

    // Fields curl would add on its own when the request names none: Accept
    // always, the other two only to a request with a body. Each line costs
    // every transfer a copy and a look at every other line.
    if (!net::findField(headers, "Accept")) lines.push_back("Accept:");
    if (withBody) {
        for (std::string_view name : {"Expect", "Content-Type"}) {
            if (!net::findField(headers, name)) lines.push_back(std::string(name) + ":");
        }
    }
    return head;
}

Status checkHttp2Fields(const net::HeaderFields& headers) {
    for (const auto& field : headers) {
        const std::string_view value = field.value;
        bool refused = false;
        if (text::equalsIgnoringCase(field.name, "Connection")) {
            refused = !value.empty() && !text::equalsIgnoringCase(value, "close") && !text::equalsIgnoringCase(value, "keep-alive");
        } else if (text::equalsIgnoringCase(field.name, "Transfer-Encoding") || text::equalsIgnoringCase(field.name, "Upgrade")) {
            refused = !value.empty() && value != "chunked";
        }
        if (refused) {
            return Error("http2: invalid " + net::canonicalHeaderName(field.name) + " request header: [" +
                         text::quote(value) + "]");
        }
    }
    return {};
}

}  // namespace qv::http
