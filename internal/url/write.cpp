/*
 * Writes the parts of a Url back as text. toString and redacted share one assembler and differ
 * only in the user information they pass to it, while requestUri builds the request-line target
 * itself. Paths and fragments go out in their written form only while that still decodes to the
 * decoded field, so a stale raw form is ignored.
 */
#include "internal/url/url.h"

#include "internal/url/detail/escape.h"

namespace qv::url {
namespace {

using detail::escape;
using detail::Part;
using detail::rawFormHolds;

// userinfo is inserted as given, so the caller decides on its escaping.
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
                out += escape(u.host, Part::host);
            }
        }
        std::string path = u.escapedPath();
        // Without this slash, host "h" and path "a" would run together as "ha".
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
    std::string s = escape(u.username, Part::userPassword);
    // A ":" inside the name is escaped, so "a:b" becomes "a%3Ab" and the first bare ":" starts the
    // password.
    if (u.hasPassword) s += ":" + escape(u.password, Part::userPassword);
    return s;
}

}  // namespace

std::string Url::escapedPath() const {
    // Keeps "/a%2Fb" for path "/a/b", where default escaping would lose the %2F.
    if (rawFormHolds(rawPath, path, Part::path)) return rawPath;
    if (path == "*") return "*";  // the request target of a server-wide OPTIONS
    return escape(path, Part::path);
}

std::string Url::escapedFragment() const {
    if (rawFormHolds(rawFragment, fragment, Part::fragment)) return rawFragment;
    return escape(fragment, Part::fragment);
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

std::string Url::toString() const { return assemble(*this, escapedUserinfo(*this)); }

std::string Url::redacted() const {
    if (!hasPassword) return toString();
    // The name is not escaped here, so one holding "/" would not parse back.
    return assemble(*this, username + ":***");
}

}  // namespace qv::url
