/*
 * Turns a request's method, target and own fields into the one ordered list that is sent, then
 * into curl's form of it. requestHead checks the fields first, places the client's own lines, adds
 * the sorted rest and records which of curl's default fields must stay out; curlLines reads both
 * the list and that record. checkHttp2Fields stands apart and judges the fields it is given, not a
 * finished head.
 */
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

// Stops at the first bad field. requestHead calls this before it builds anything, so no head is
// ever made from unchecked fields.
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
        // The erase takes the "%" and the zone but leaves the bracket and port:
        // "[fe80::1%eth0]:8080" has "%" at 8 and "]" at 13, so five characters go and
        // "[fe80::1]:8080" remains.
        std::size_t close = host.rfind(']');
        std::size_t zone = host.rfind('%', close);
        if (close != std::string::npos && zone != std::string::npos) host.erase(zone, close - zone);
    }
    return host;
}

std::string basicCredentials(const url::Url& target) {
    // The colon is written even without a password, so the user "ann" alone is encoded as "ann:".
    std::string pair = target.username + ":" + target.password;
    std::string credentials = "Basic ";
    text::appendBase64(credentials, pair);
    return credentials;
}

// Fields whose line the client writes itself, or never.
bool writtenByClient(std::string_view name) {
    // requestHead has already settled User-Agent by the time it asks this, and takes the length
    // from bodySize, so copying the request's own lines would send them twice or let them
    // contradict the body.
    for (std::string_view own : {"Host", "User-Agent", "Content-Length", "Transfer-Encoding", "Trailer"}) {
        if (text::equalsIgnoringCase(name, own)) return true;
    }
    return false;
}

}  // namespace

bool carriesBody(std::string_view method, std::size_t bodySize) {
    return bodySize > 0 || method == "POST" || method == "PUT" || method == "PATCH";
}

Result<RequestHead> requestHead(std::string_view method, const url::Url& target, const net::HeaderFields& headers,
                                std::size_t bodySize) {
    if (auto checked = checkFields(headers); !checked) return checked.error();

    RequestHead head;
    net::HeaderFields& fields = head.fields;
    // At most five fields come on top of the request's own: Host, User-Agent, Content-Length,
    // Authorization and Accept-Encoding.
    fields.reserve(headers.size() + 5);
    fields.push_back({"Host", hostValue(target)});

    // A User-Agent given empty means none at all.
    if (const net::HeaderField* agent = net::findField(headers, "User-Agent")) {
        if (agent->value.empty()) {
            head.withheld.userAgent = true;
        } else {
            fields.push_back({"User-Agent", std::string(text::trimBlanks(agent->value))});
        }
    } else {
        fields.push_back({"User-Agent", net::kDefaultUserAgent});
    }

    const bool withBody = carriesBody(method, bodySize);
    if (withBody) fields.push_back({"Content-Length", std::to_string(bodySize)});

    // The request's own fields, sorted in place after the client's.
    const std::ptrdiff_t ownFrom = static_cast<std::ptrdiff_t>(fields.size());
    // A missing and an empty Authorization count alike; the loop below drops the empty one, so
    // that only one such line goes out.
    bool basic = target.hasUser && net::fieldValue(headers, "Authorization").empty();
    for (const auto& field : headers) {
        if (writtenByClient(field.name)) continue;
        if (basic && text::equalsIgnoringCase(field.name, "Authorization")) continue;  // empty, replaced below
        fields.push_back({field.name, std::string(text::trimBlanks(field.value))});
    }
    if (basic) fields.push_back({"Authorization", basicCredentials(target)});
    // Sorting starts at ownFrom, so Host, User-Agent and Content-Length keep their places. The
    // Basic credentials are added before it and so fall into order: "X-Id" and "Accept" with a
    // user in the URL give Accept, Authorization, X-Id.
    std::stable_sort(fields.begin() + ownFrom, fields.end(),
                     [](const net::HeaderField& a, const net::HeaderField& b) { return a.name < b.name; });

    // Gzip is asked for only where the client can unpack the answer itself: a caller who named an
    // encoding gets the body as it comes, a range may be a piece cut from a packed body, and a
    // HEAD answer has no body.
    head.asksGzip = net::fieldValue(headers, "Accept-Encoding").empty() && net::fieldValue(headers, "Range").empty() &&
                    method != "HEAD";
    if (head.asksGzip) fields.push_back({"Accept-Encoding", "gzip"});

    // These test for presence, not for a value: an Accept given empty is sent as an empty field
    // and so is not withheld.
    head.withheld.accept = !net::findField(headers, "Accept");
    head.withheld.expect = withBody && !net::findField(headers, "Expect");
    head.withheld.contentType = withBody && !net::findField(headers, "Content-Type");
    return head;
}

curl_slist* curlLines(const RequestHead& head) {
    curl_slist* list = nullptr;
    auto append = [&list](const char* line) {
        // On failure curl_slist_append returns null and leaves the old list untouched, so the list
        // must be freed here; its pointer is lost on the next line but one.
        curl_slist* longer = curl_slist_append(list, line);  // copies the line
        if (!longer) curl_slist_free_all(list);
        list = longer;
        return longer != nullptr;
    };
    std::string line;
    for (const auto& field : head.fields) {
        line.assign(field.name);
        if (field.value.empty()) {
            line += ';';  // "Name:" would remove the field
        } else {
            line.append(": ").append(field.value);
        }
        if (!append(line.c_str())) return nullptr;
    }
    // Each line costs every transfer a copy and a look at every other line.
    const RequestHead::Withheld& withheld = head.withheld;
    const std::pair<bool, const char*> withheldLines[] = {{withheld.userAgent, "User-Agent:"},
                                                          {withheld.accept, "Accept:"},
                                                          {withheld.expect, "Expect:"},
                                                          {withheld.contentType, "Content-Type:"}};
    for (const auto& [withheldField, text] : withheldLines) {
        if (withheldField && !append(text)) return nullptr;
    }
    return list;
}

// Values are compared whole, so "Connection: close, keep-alive" is refused, and "chunked" must
// match in case. Transfer-Encoding is judged although requestHead never sends it. "Upgrade:
// websocket" fails with: http2: invalid Upgrade request header: ["websocket"].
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
