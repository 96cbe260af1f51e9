/*
 * Splits URL text into the fields of Url and explains failures without showing a password. parse
 * cuts off the fragment, and parseWithoutFragment then takes away the scheme, the query and the
 * authority in that order, so that what remains is the path. This order settles which delimiter
 * counts: a "?" or "#" ends the authority even when an "@" follows. The inner steps return bare
 * reasons, and parse adds the masked URL to them. hostname and port split the host field anew on
 * each call.
 */
#include "internal/url/url.h"

#include "internal/text/ascii.h"
#include "internal/text/quote.h"
#include "internal/url/detail/escape.h"
#include "internal/url/detail/redact.h"
#include "internal/url/detail/syntax.h"
#include "internal/url/ip.h"

namespace qv::url {

namespace detail {

// Both views point into raw and the rest is a suffix of it; passwordSpan computes offsets from
// that.
Result<std::pair<std::string_view, std::string_view>> splitScheme(std::string_view raw) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (text::isAsciiLetter(c)) continue;
        if (text::isAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
            // A scheme cannot start with one of these, so "1a:b" comes back whole with an empty
            // scheme.
            if (i == 0) break;
            continue;
        }
        if (c == ':') {
            if (i == 0) return Error("missing protocol scheme");
            return std::pair{raw.substr(0, i), raw.substr(i + 1)};
        }
        break;
    }
    return std::pair{std::string_view{}, raw};
}

bool validOptionalPort(std::string_view colonPort) {
    // A bare ":" passes as well, because its empty remainder has no character to refuse.
    if (colonPort.empty()) return true;
    if (colonPort[0] != ':') return false;
    for (char c : colonPort.substr(1))
        if (!text::isAsciiDigit(c)) return false;
    return true;
}

}  // namespace detail

namespace {

using detail::containsControl;
using detail::escapeError;
using detail::Part;
using detail::passwordSpan;
using detail::setEscaped;
using detail::splitScheme;
using detail::unescape;
using detail::validOptionalPort;
using detail::withoutPassword;

// Splits "host:port" as written in a URL; the port is the digits after the last
// colon, and brackets around an IPv6 literal are taken off.
std::pair<std::string, std::string> splitHostPort(std::string_view hostPort) {
    std::string_view host = hostPort, port;
    std::size_t colon = host.rfind(':');
    // In "[::1]:80" the last colon is followed by digits, giving "::1" and "80". In "[::1]" it is
    // followed by "1]", so nothing is split off and just the brackets go.
    if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return {std::string(host), std::string(port)};
}

// portIsPassword: what follows the last colon is the start of a password that
// a "/", "?" or "#" cut short, and must not be shown.
Result<std::string> parseHost(std::string_view host, bool portIsPassword) {
    if (!host.empty() && host[0] == '[') {
        std::size_t close = host.rfind(']');
        if (close == std::string_view::npos) return Error("missing ']' in host");
        std::string_view colonPort = host.substr(close + 1);
        if (!validOptionalPort(colonPort)) return Error("invalid port " + text::quote(colonPort) + " after host");
        // "%25" opens an RFC 6874 zone, which may escape more than a host may.
        std::size_t zone = host.substr(0, close).find("%25");
        // A host with a zone is decoded in three pieces under two sets of rules:
        // "[fe80::1%25en0]:80" is cut into "[fe80::1", "%25en0" and "]:80" and comes back as
        // "[fe80::1%en0]:80".
        Result<std::string> decoded = unescape(host.substr(0, zone == std::string_view::npos ? host.size() : zone), Part::host);
        if (!decoded.ok()) return decoded;
        if (zone != std::string_view::npos) {
            auto zoneText = unescape(host.substr(zone, close - zone), Part::zone);
            if (!zoneText.ok()) return zoneText;
            auto after = unescape(host.substr(close), Part::host);
            if (!after.ok()) return after;
            *decoded += *zoneText + *after;
        }
        // Brackets hold an IPv6 address and nothing else.
        std::string_view literal = host.substr(1, (zone == std::string_view::npos ? close : zone) - 1);
        if (literal.find(':') == std::string_view::npos || !parseIp(literal)) return Error("invalid IP-literal");
        return decoded;
    }
    if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        std::string_view colonPort = host.substr(colon);
        if (!validOptionalPort(colonPort))
            return Error("invalid port " + text::quote(portIsPassword ? ":***" : colonPort) + " after host");
    }
    // The port stays in the result; Url::port separates it later.
    return unescape(host, Part::host);
}

// "%" is accepted here without its digits, which unescape checks afterwards. "@" may occur because
// the split from the host is at the last one.
bool validUserinfo(std::string_view s) {
    for (unsigned char c : s) {
        if (text::isAsciiAlnum(static_cast<char>(c))) continue;
        switch (c) {
            case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
            case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
                continue;
        }
        return false;
    }
    return true;
}

Status parseAuthority(std::string_view authority, Url& url, bool passwordCutShort) {
    // The last "@" separates, so "a@b@h" has the user information "a@b" and the host "h".
    std::size_t at = authority.rfind('@');
    // The host comes first, so its error is the one reported when the user information is bad too.
    // url may be partly filled on failure; parse then returns the error instead of it.
    auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1), passwordCutShort);
    if (!host.ok()) return host.error();
    url.host = std::move(*host);
    if (at == std::string_view::npos) return {};
    std::string_view userinfo = authority.substr(0, at);
    if (!validUserinfo(userinfo)) return Error("net/url: invalid userinfo");
    // The first colon separates: "u:a:b" is user "u" with password "a:b". Without a colon, substr
    // takes the whole text as the user name.
    std::size_t colon = userinfo.find(':');
    auto username = unescape(userinfo.substr(0, colon), Part::userPassword);
    if (!username.ok()) return username.error();
    if (colon != std::string_view::npos) {
        auto password = unescape(userinfo.substr(colon + 1), Part::userPassword);
        // The faulty escape is part of the password.
        if (!password.ok()) return Error(escapeError("***"));
        url.password = std::move(*password);
        // Set for "u:@h" too, which tells an empty password from none.
        url.hasPassword = true;
    }
    url.username = std::move(*username);
    url.hasUser = true;
    return {};
}

// Parses everything before the fragment into url; errors carry the bare reason.
Status parseWithoutFragment(std::string_view raw, Url& url, bool passwordCutShort) {
    if (containsControl(raw)) return Error("net/url: invalid control character in URL");
    // Handled apart because the default path escaping writes "*" as %2A, so setEscaped would fill
    // rawPath.
    if (raw == "*") {
        url.path = "*";
        return {};
    }
    auto split = splitScheme(raw);
    if (!split.ok()) return split.error();
    auto [scheme, rest] = *split;
    url.scheme = text::lowerAscii(scheme);

    if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
        url.forceQuery = true;
        rest.remove_suffix(1);
    } else if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
        url.rawQuery = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }

    if (rest.empty() || rest[0] != '/') {
        if (!url.scheme.empty()) {
            // A rootless path after a scheme stays opaque.
            url.opaque = std::string(rest);
            return {};
        }
        // A colon in the first segment of a relative reference would read as a scheme.
        if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
            return Error("first path segment in URL cannot contain colon");
    }

    if ((!url.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
        std::string_view authority = rest.substr(2);
        rest = {};
        // The slash stays with rest, so a path after an authority begins with "/".
        if (std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
            rest = authority.substr(slash);
            authority = authority.substr(0, slash);
        }
        if (auto status = parseAuthority(authority, url, passwordCutShort); !status.ok()) return status;
    } else if (!url.scheme.empty() && !rest.empty() && rest[0] == '/') {
        url.omitHost = true;
    }
    return setEscaped(rest, Part::path, url.path, url.rawPath);
}

// The error of raw, whose first `shown` bytes the text shows.
Error parseError(std::string_view raw, std::size_t shown, Error reason) {
    // The password is masked before quoting, while its offsets still fit raw.
    return Error::wrap("parse " + text::quote(withoutPassword(raw, shown)) + ": ", std::move(reason));
}

}  // namespace

std::string Url::hostname() const { return splitHostPort(host).first; }

std::string Url::port() const { return splitHostPort(host).second; }

Result<Url> parse(std::string_view raw) {
    std::size_t hash = raw.find('#');
    std::string_view beforeFragment = raw.substr(0, hash);
    auto secret = passwordSpan(raw);
    Url url;
    if (auto status = parseWithoutFragment(beforeFragment, url, secret && secret->cutShort); !status.ok())
        return parseError(raw, beforeFragment.size(), status.error());
    if (hash == std::string_view::npos) return url;
    std::string_view fragment = raw.substr(hash + 1);
    // The earlier control check stopped at the "#", so the fragment needs its own.
    if (containsControl(fragment))
        return parseError(raw, raw.size(), Error("net/url: invalid control character in URL"));
    // Errors from here on show all of raw, whereas earlier ones show it up to the "#".
    if (auto status = setEscaped(fragment, Part::fragment, url.fragment, url.rawFragment); !status.ok())
        return parseError(raw, raw.size(), status.error());
    return url;
}

}  // namespace qv::url
