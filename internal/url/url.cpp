#include "internal/url/url.h"

#include "internal/text/ascii.h"
#include "internal/text/hex.h"
#include "internal/text/quote.h"
#include "internal/url/ip.h"

#include <optional>

namespace qv::url {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The parts of a URL that escape differently.
enum class Part { Path, Host, Zone, UserPassword, Fragment };

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool containsControl(std::string_view s) {
    for (unsigned char c : s)
        if (isControl(c)) return true;
    return false;
}

// Whether c must be written as %XX in the given part.
constexpr bool escapeRule(unsigned char c, Part part) {
    if (text::isAsciiAlnum(static_cast<char>(c))) return false;
    if (part == Part::Host || part == Part::Zone) {
        // Sub-delimiters of a reg-name, ":" of the port, "[" "]" of an IPv6
        // literal, and the few others that a host may hold unescaped.
        switch (c) {
            case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
            case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
                return false;
        }
    }
    switch (c) {
        case '-': case '_': case '.': case '~':
            return false;
        case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
            switch (part) {
                case Part::Path: return c == '?';
                // ":" separates the user name from the password, so it is escaped too.
                case Part::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
                case Part::Fragment: return false;
                default: break;
            }
    }
    if (part == Part::Fragment) {
        switch (c) {
            case '!': case '(': case ')': case '*':
                return false;
        }
    }
    return true;
}

struct EscapeTable {
    bool escape[5][256] = {};
};

constexpr EscapeTable makeEscapeTable() {
    EscapeTable t;
    for (Part part : {Part::Path, Part::Host, Part::Zone, Part::UserPassword, Part::Fragment})
        for (int c = 0; c < 256; ++c) t.escape[static_cast<int>(part)][c] = escapeRule(static_cast<unsigned char>(c), part);
    return t;
}

constexpr EscapeTable kEscapeTable = makeEscapeTable();

bool shouldEscape(unsigned char c, Part part) { return kEscapeTable.escape[static_cast<int>(part)][c]; }

std::string escape(std::string_view s, Part part) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (shouldEscape(c, part)) {
            out += '%';
            text::appendHex(out, c, 2, text::HexCase::Upper);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string escapeError(std::string_view s) { return "invalid URL escape " + text::quote(s); }

// Decodes %XX escapes, refusing malformed ones; hosts also refuse characters
// outside their set and escapes of ASCII bytes (but for %25 and, in a zone,
// escapes of the blank and of bytes the zone could hold as they are).
Result<std::string> unescape(std::string_view s, Part part) {
    const bool inHost = part == Part::Host || part == Part::Zone;
    std::string out;
    out.reserve(s.size());
    std::size_t plain = 0;  // start of the characters not yet copied
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        if (c != '%') {
            if (inHost && c < 0x80 && shouldEscape(c, part))
                return Error("invalid character " + text::quote(s.substr(i, 1)) + " in host name");
            ++i;
            continue;
        }
        if (i + 2 >= s.size() || !text::isHexDigit(s[i + 1]) || !text::isHexDigit(s[i + 2]))
            return Error(escapeError(s.substr(i, 3)));
        std::string_view escaped = s.substr(i, 3);
        auto value = static_cast<unsigned char>(text::hexDigitValue(s[i + 1]) << 4 | text::hexDigitValue(s[i + 2]));
        if (part == Part::Host && value < 0x80 && escaped != "%25") return Error(escapeError(escaped));
        if (part == Part::Zone && escaped != "%25" && value != ' ' && value < 0x80 && shouldEscape(value, Part::Host))
            return Error(escapeError(escaped));
        out.append(s.substr(plain, i - plain));
        out += static_cast<char>(value);
        i += 3;
        plain = i;
    }
    out.append(s.substr(plain));
    return out;
}

// Whether s may stand as the written form of a path or fragment: escapes and
// the characters the part allows unescaped.
bool validEncoded(std::string_view s, Part part) {
    for (unsigned char c : s) {
        switch (c) {
            case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
            case ',': case ';': case '=': case ':': case '@': case '[': case ']': case '%':
                continue;
        }
        if (shouldEscape(c, part)) return false;
    }
    return true;
}

// Whether the form as written may stand for the decoded value: it is valid and
// decodes to that value.
bool rawFormHolds(const std::string& raw, const std::string& decoded, Part part) {
    if (raw.empty() || !validEncoded(raw, part)) return false;
    auto back = unescape(raw, part);
    return back.ok() && *back == decoded;
}

// Whether the default escaping of decoded is exactly written.
bool escapesTo(std::string_view decoded, std::string_view written, Part part) {
    std::size_t j = 0;
    for (unsigned char c : decoded) {
        if (shouldEscape(c, part)) {
            if (written.size() - j < 3 || written[j] != '%' || written[j + 1] != text::kUpperHexDigits[c >> 4] ||
                written[j + 2] != text::kUpperHexDigits[c & 15])
                return false;
            j += 3;
        } else {
            if (j == written.size() || static_cast<unsigned char>(written[j]) != c) return false;
            ++j;
        }
    }
    return j == written.size();
}

// Sets a decoded value and keeps the written form only when the default
// escaping would not reproduce it.
Status setEscaped(std::string_view written, Part part, std::string& decoded, std::string& raw) {
    auto value = unescape(written, part);
    if (!value.ok()) return value.error();
    decoded = std::move(*value);
    if (escapesTo(decoded, written, part)) raw.clear();
    else raw = std::string(written);
    return {};
}

bool validOptionalPort(std::string_view colonPort) {
    if (colonPort.empty()) return true;
    if (colonPort[0] != ':') return false;
    for (char c : colonPort.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

// Splits "host:port" as written in a URL; the port is the digits after the last
// colon, and brackets around an IPv6 literal are taken off.
std::pair<std::string, std::string> splitHostPort(std::string_view hostPort) {
    std::string_view host = hostPort, port;
    std::size_t colon = host.rfind(':');
    if (colon != npos && validOptionalPort(host.substr(colon))) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return {std::string(host), std::string(port)};
}

// The scheme is letters, digits, "+", "-" and "." starting with a letter, ended
// by ":"; anything else before a ":" means there is no scheme.
Result<std::pair<std::string_view, std::string_view>> splitScheme(std::string_view raw) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (text::isAsciiLetter(c)) continue;
        if (text::isAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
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

// portIsPassword: what follows the last colon is the start of a password that
// a "/", "?" or "#" cut short, and must not be shown.
Result<std::string> parseHost(std::string_view host, bool portIsPassword) {
    if (!host.empty() && host[0] == '[') {
        std::size_t close = host.rfind(']');
        if (close == npos) return Error("missing ']' in host");
        std::string_view colonPort = host.substr(close + 1);
        if (!validOptionalPort(colonPort)) return Error("invalid port " + text::quote(colonPort) + " after host");
        // "%25" opens an RFC 6874 zone, which may escape more than a host may.
        std::size_t zone = host.substr(0, close).find("%25");
        Result<std::string> decoded = unescape(host.substr(0, zone == npos ? host.size() : zone), Part::Host);
        if (!decoded.ok()) return decoded;
        if (zone != npos) {
            auto zoneText = unescape(host.substr(zone, close - zone), Part::Zone);
            if (!zoneText.ok()) return zoneText;
            auto after = unescape(host.substr(close), Part::Host);
            if (!after.ok()) return after;
            *decoded += *zoneText + *after;
        }
        // Brackets hold an IPv6 address and nothing else.
        std::string_view literal = host.substr(1, (zone == npos ? close : zone) - 1);
        if (literal.find(':') == npos || !parseIp(literal)) return Error("invalid IP-literal");
        return decoded;
    }
    if (std::size_t colon = host.rfind(':'); colon != npos) {
        std::string_view colonPort = host.substr(colon);
        if (!validOptionalPort(colonPort))
            return Error("invalid port " + text::quote(portIsPassword ? ":***" : colonPort) + " after host");
    }
    return unescape(host, Part::Host);
}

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
    std::size_t at = authority.rfind('@');
    auto host = parseHost(at == npos ? authority : authority.substr(at + 1), passwordCutShort);
    if (!host.ok()) return host.error();
    url.host = std::move(*host);
    if (at == npos) return {};
    std::string_view userinfo = authority.substr(0, at);
    if (!validUserinfo(userinfo)) return Error("net/url: invalid userinfo");
    std::size_t colon = userinfo.find(':');
    auto username = unescape(userinfo.substr(0, colon), Part::UserPassword);
    if (!username.ok()) return username.error();
    if (colon != npos) {
        auto password = unescape(userinfo.substr(colon + 1), Part::UserPassword);
        // The faulty escape is part of the password.
        if (!password.ok()) return Error(escapeError("***"));
        url.password = std::move(*password);
        url.hasPassword = true;
    }
    url.username = std::move(*username);
    url.hasUser = true;
    return {};
}

// Parses everything before the fragment into url; errors carry the bare reason.
Status parseWithoutFragment(std::string_view raw, Url& url, bool passwordCutShort) {
    if (containsControl(raw)) return Error("net/url: invalid control character in URL");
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
    } else if (std::size_t q = rest.find('?'); q != npos) {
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
        if (rest.substr(0, rest.find('/')).find(':') != npos)
            return Error("first path segment in URL cannot contain colon");
    }

    if ((!url.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
        std::string_view authority = rest.substr(2);
        rest = {};
        if (std::size_t slash = authority.find('/'); slash != npos) {
            rest = authority.substr(slash);
            authority = authority.substr(0, slash);
        }
        if (auto status = parseAuthority(authority, url, passwordCutShort); !status.ok()) return status;
    } else if (!url.scheme.empty() && !rest.empty() && rest[0] == '/') {
        url.omitHost = true;
    }
    return setEscaped(rest, Part::Path, url.path, url.rawPath);
}

// Where the password of a URL text lies, also in a text that does not parse:
// from the first ":" of the user information to its last "@". A "/", "?" or "#"
// inside the password ends the authority before the "@"; such a password is
// taken to run from the ":" to the text's last "@" (cutShort), unless what
// follows the ":" is a port, which makes the authority a host.
struct PasswordSpan {
    std::size_t begin = 0, end = 0;
    bool cutShort = false;
};

std::optional<PasswordSpan> passwordSpan(std::string_view raw) {
    auto split = splitScheme(raw);
    std::string_view rest = split.ok() ? split->second : raw;
    if (rest.substr(0, 2) != "//") return std::nullopt;
    const std::size_t start = raw.size() - rest.size() + 2;
    std::size_t end = raw.find_first_of("/?#", start);
    if (end == npos) end = raw.size();
    const std::string_view authority = raw.substr(start, end - start);
    if (std::size_t at = authority.rfind('@'); at != npos) {
        std::size_t colon = authority.substr(0, at).find(':');
        if (colon == npos) return std::nullopt;
        return PasswordSpan{start + colon + 1, start + at, false};
    }
    std::size_t colon = authority.find(':');
    std::size_t at = raw.rfind('@');
    if (authority.empty() || authority[0] == '[' || colon == npos || at == npos || at < end ||
        validOptionalPort(authority.substr(colon)))
        return std::nullopt;
    return PasswordSpan{start + colon + 1, at, true};
}

// The first `shown` bytes of raw with the password, as far as it lies among
// them, shown as "***".
std::string withoutPassword(std::string_view raw, std::size_t shown) {
    auto span = passwordSpan(raw);
    if (!span || span->begin > shown) return std::string(raw.substr(0, shown));
    std::string out(raw.substr(0, span->begin));
    out += "***";
    if (span->end < shown) out.append(raw.substr(span->end, shown - span->end));
    return out;
}

// The error of raw, whose first `shown` bytes the text shows.
Error parseError(std::string_view raw, std::size_t shown, Error reason) {
    return Error::wrap("parse " + text::quote(withoutPassword(raw, shown)) + ": ", std::move(reason));
}

// Lexical path cleaning: one slash between elements, "." dropped, ".." taking
// back the element before it (and dropped at the root), "." for nothing.
std::string cleanPath(std::string_view p) {
    if (p.empty()) return ".";
    const bool rooted = p[0] == '/';
    const std::size_t n = p.size();
    std::string out;
    std::size_t r = 0, dotdot = 0;  // dotdot: where ".." can no longer back up
    if (rooted) {
        out += '/';
        r = dotdot = 1;
    }
    while (r < n) {
        if (p[r] == '/') {
            ++r;
        } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
            ++r;
        } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
            r += 2;
            if (out.size() > dotdot) {
                std::size_t w = out.size() - 1;
                while (w > dotdot && out[w] != '/') --w;
                out.resize(w);
            } else if (!rooted) {
                if (!out.empty()) out += '/';
                out += "..";
                dotdot = out.size();
            }
        } else {
            if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
            for (; r < n && p[r] != '/'; ++r) out += p[r];
        }
    }
    return out.empty() ? "." : out;
}

// RFC 3986 section 5.2: merges ref onto base and removes dot segments; the
// result starts with "/" unless it is empty.
std::string resolvePath(std::string_view base, std::string_view ref) {
    std::string full;
    if (ref.empty()) {
        full = base;
    } else if (ref[0] != '/') {
        std::size_t slash = base.rfind('/');
        full = std::string(base.substr(0, slash == npos ? 0 : slash + 1)) + std::string(ref);
    } else {
        full = ref;
    }
    if (full.empty()) return "";

    std::string dst = "/";
    bool first = true;
    std::string_view remaining = full, elem;
    bool more = true;
    while (more) {
        std::size_t slash = remaining.find('/');
        more = slash != npos;
        elem = remaining.substr(0, slash);
        remaining = more ? remaining.substr(slash + 1) : std::string_view{};
        if (elem == ".") {
            first = false;
            continue;
        }
        if (elem == "..") {
            std::size_t last = std::string_view(dst).substr(1).rfind('/');
            if (last == npos) {
                dst = "/";
                first = true;
            } else {
                dst.resize(last + 1);
            }
        } else {
            if (!first) dst += '/';
            dst += elem;
            first = false;
        }
    }
    if (elem == "." || elem == "..") dst += '/';
    // The leading "/" was written up front; never two.
    if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
    return dst;
}

// Sets the path from a joined or resolved escaped form. Parts that came from
// parsed URLs are valid; an invalid escape brought in by a joined element
// leaves the path as it was.
void setBuiltPath(Url& url, std::string_view escaped) {
    Status status = setEscaped(escaped, Part::Path, url.path, url.rawPath);
    (void)status;
}

}  // namespace

std::string Url::hostname() const { return splitHostPort(host).first; }

std::string Url::port() const { return splitHostPort(host).second; }

std::string Url::escapedPath() const {
    if (rawFormHolds(rawPath, path, Part::Path)) return rawPath;
    if (path == "*") return "*";  // the request target of a server-wide OPTIONS
    return escape(path, Part::Path);
}

std::string Url::escapedFragment() const {
    if (rawFormHolds(rawFragment, fragment, Part::Fragment)) return rawFragment;
    return escape(fragment, Part::Fragment);
}

std::string Url::requestUri() const {
    std::string result = opaque;
    if (result.empty()) {
        result = escapedPath();
        if (result.empty()) result = "/";
    } else if (result.substr(0, 2) == "//") {
        result = scheme + ":" + result;
    }
    if (forceQuery || !rawQuery.empty()) result += "?" + rawQuery;
    return result;
}

namespace {

std::string assemble(const Url& u, const std::string& userinfo) {
    std::string out;
    if (!u.scheme.empty()) out += u.scheme + ":";
    if (!u.opaque.empty()) {
        out += u.opaque;
    } else {
        if (!u.scheme.empty() || !u.host.empty() || u.hasUser) {
            if (!(u.omitHost && u.host.empty() && !u.hasUser)) {
                if (!u.host.empty() || !u.path.empty() || u.hasUser) out += "//";
                if (u.hasUser) out += userinfo + "@";
                out += escape(u.host, Part::Host);
            }
        }
        std::string path = u.escapedPath();
        if (!path.empty() && path[0] != '/' && !u.host.empty()) out += '/';
        if (out.empty()) {
            // A colon in the first segment of a relative path would read as a
            // scheme; escaped, it reads back as the same path.
            for (std::size_t i = 0; i < path.size() && path[i] != '/'; ++i)
                if (path[i] == ':') path.replace(i, 1, "%3A");
        }
        out += path;
    }
    if (u.forceQuery || !u.rawQuery.empty()) out += "?" + u.rawQuery;
    if (!u.fragment.empty()) out += "#" + u.escapedFragment();
    return out;
}

std::string escapedUserinfo(const Url& u) {
    std::string s = escape(u.username, Part::UserPassword);
    if (u.hasPassword) s += ":" + escape(u.password, Part::UserPassword);
    return s;
}

}  // namespace

std::string Url::toString() const { return assemble(*this, escapedUserinfo(*this)); }

std::string Url::redacted() const {
    if (!hasPassword) return toString();
    return assemble(*this, username + ":***");
}

Result<Url> parse(std::string_view raw) {
    std::size_t hash = raw.find('#');
    std::string_view beforeFragment = raw.substr(0, hash);
    auto secret = passwordSpan(raw);
    Url url;
    if (auto status = parseWithoutFragment(beforeFragment, url, secret && secret->cutShort); !status.ok())
        return parseError(raw, beforeFragment.size(), status.error());
    if (hash == npos) return url;
    std::string_view fragment = raw.substr(hash + 1);
    if (containsControl(fragment))
        return parseError(raw, raw.size(), Error("net/url: invalid control character in URL"));
    if (auto status = setEscaped(fragment, Part::Fragment, url.fragment, url.rawFragment); !status.ok())
        return parseError(raw, raw.size(), status.error());
    return url;
}

std::string redactText(std::string_view raw) { return withoutPassword(raw, raw.size()); }

Url joinPath(const Url& base, std::string_view elem) {
    std::string first = base.escapedPath();
    std::string joined;
    if (first.empty() || first[0] != '/') {
        // A relative base stays relative, and no ".." climbs above it.
        joined = cleanPath("/" + first + "/" + std::string(elem)).substr(1);
    } else {
        joined = cleanPath(first + "/" + std::string(elem));
    }
    if (!elem.empty() && elem.back() == '/' && (joined.empty() || joined.back() != '/')) joined += '/';
    // Under a host the path is absolute either way; say so in the path itself.
    if (!base.host.empty() && !joined.empty() && joined[0] != '/') joined.insert(0, "/");
    Url url = base;
    setBuiltPath(url, joined);
    return url;
}

Url resolveReference(const Url& base, const Url& ref) {
    Url url = ref;
    if (ref.scheme.empty()) url.scheme = base.scheme;
    if (!ref.scheme.empty() || !ref.host.empty() || ref.hasUser) {
        setBuiltPath(url, resolvePath(ref.escapedPath(), ""));
        return url;
    }
    auto dropAuthority = [&url] {
        url.hasUser = url.hasPassword = false;
        url.username.clear();
        url.password.clear();
        url.host.clear();
        url.path.clear();
        url.rawPath.clear();
    };
    if (!ref.opaque.empty()) {
        dropAuthority();
        return url;
    }
    if (ref.path.empty() && !ref.forceQuery && ref.rawQuery.empty()) {
        url.rawQuery = base.rawQuery;
        if (ref.fragment.empty()) {
            url.fragment = base.fragment;
            url.rawFragment = base.rawFragment;
        }
    }
    if (ref.path.empty() && !base.opaque.empty()) {
        url.opaque = base.opaque;
        dropAuthority();
        return url;
    }
    url.host = base.host;
    url.hasUser = base.hasUser;
    url.username = base.username;
    url.password = base.password;
    url.hasPassword = base.hasPassword;
    setBuiltPath(url, resolvePath(base.escapedPath(), ref.escapedPath()));
    return url;
}

}  // namespace qv::url
