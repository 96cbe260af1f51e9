#include "internal/url/url.h"

#include "internal/url/detail/escape.h"

namespace qv::url {
namespace {

using detail::Part;
using detail::setEscaped;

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
        full = std::string(base.substr(0, slash == std::string_view::npos ? 0 : slash + 1)) + std::string(ref);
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
        more = slash != std::string_view::npos;
        elem = remaining.substr(0, slash);
        remaining = more ? remaining.substr(slash + 1) : std::string_view{};
        if (elem == ".") {
            first = false;
            continue;
        }
        if (elem == "..") {
            std::size_t last = std::string_view(dst).substr(1).rfind('/');
            if (last == std::string_view::npos) {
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
    Status status = setEscaped(escaped, Part::path, url.path, url.rawPath);
    (void)status;
}

}  // namespace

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
