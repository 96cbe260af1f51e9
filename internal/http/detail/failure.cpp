/*
 * Builds the client's errors from fixed phrases around the parts that vary, with a kind where one
 * is named. The text from dialTarget goes into dialTimeout or connectFailed, and exchangeError can
 * then put the method and URL in front of the finished error. No state is kept between calls.
 */
#include "internal/http/detail/failure.h"

#include "internal/text/ascii.h"
#include "internal/text/quote.h"

namespace qv::http {

std::string methodWord(std::string_view method) {
    // Settled first, because substr(1) below would throw on an empty view.
    if (method.empty()) return "Get";
    std::string word(method.substr(0, 1));
    word += text::lowerAscii(method.substr(1));
    return word;
}

Error exchangeError(std::string_view method, const url::Url& target, Error cause) {
    std::string prefix = methodWord(method);
    prefix += ' ';
    prefix += text::quote(target.redacted());
    prefix += ": ";
    return Error::wrap(prefix, std::move(cause));
}

Error lookupFailed(std::string_view name, std::string_view why, Error::Kind kind) {
    return Error("dial tcp: lookup " + std::string(name) + ": " + std::string(why), kind);
}

std::string dialTarget(const url::Url& target) {
    std::string host = target.hostname();
    // A colon here means an IPv6 address, which without brackets would run into the port: "::1"
    // over http becomes "[::1]:80".
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return host + ":" + (target.port().empty() ? (target.scheme == "https" ? "443" : "80") : target.port());
}

Error dialTimeout(std::string_view dialTarget) {
    return Error("dial tcp " + std::string(dialTarget) + ": i/o timeout", Error::Kind::timeout);
}

Error connectFailed(std::string_view dialTarget, const asio::error_code& ec) {
    return Error("dial tcp " + std::string(dialTarget) + ": connect: " + errorWords(ec));
}

std::string endpointText(const asio::ip::tcp::endpoint& endpoint) {
    std::string address = endpoint.address().to_string();
    if (endpoint.address().is_v6()) address = "[" + address + "]";
    return address + ":" + std::to_string(endpoint.port());
}

std::string errorWords(const asio::error_code& ec) {
    std::string words = ec.message();
    // Only the first letter is lowered, so "Connection refused" becomes "connection refused" while
    // capitals further on stay; an empty message is returned empty.
    if (!words.empty()) words[0] = text::lowerAscii(words[0]);
    return words;
}

Error serverClosedIdleConnection() { return Error("http: server closed idle connection", Error::Kind::endOfStream); }

Error malformedResponse() { return Error("malformed HTTP response", Error::Kind::protocol); }

Error malformedChunkedBody() { return Error("malformed chunked encoding", Error::Kind::protocol); }

Error malformedResponse(std::string_view firstLine) {
    return Error("malformed HTTP response " + text::quote(firstLine), Error::Kind::protocol);
}

}  // namespace qv::http
