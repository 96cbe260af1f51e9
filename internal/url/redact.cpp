/*
 * Finds the password in a URL text by its delimiters and replaces it with "***". It works on the
 * raw text and not on a parsed Url, so it also serves texts that parse refuses. redactText shows
 * the whole text, parse errors a leading part.
 */
#include "internal/url/detail/redact.h"

#include "internal/url/detail/syntax.h"
#include "internal/url/url.h"

namespace qv::url {
namespace detail {
namespace {

}  // namespace

std::optional<PasswordSpan> passwordSpan(std::string_view raw) {
    auto split = splitScheme(raw);
    // splitScheme fails on a leading ":", and such a text has no "//" in front, so the next test
    // ends the search.
    std::string_view rest = split.ok() ? split->second : raw;
    if (rest.substr(0, 2) != "//") return std::nullopt;
    const std::size_t start = raw.size() - rest.size() + 2;
    std::size_t end = raw.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = raw.size();
    const std::string_view authority = raw.substr(start, end - start);
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::size_t colon = authority.substr(0, at).find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        return PasswordSpan{start + colon + 1, start + at, false};
    }
    std::size_t colon = authority.find(':');
    std::size_t at = raw.rfind('@');
    if (authority.empty() || authority[0] == '[' || colon == std::string_view::npos || at == std::string_view::npos || at < end ||
        validOptionalPort(authority.substr(colon)))
        return std::nullopt;
    return PasswordSpan{start + colon + 1, at, true};
}

std::string withoutPassword(std::string_view raw, std::size_t shown) {
    auto span = passwordSpan(raw);
    if (!span || span->begin > shown) return std::string(raw.substr(0, shown));
    std::string out(raw.substr(0, span->begin));
    out += "***";
    // When shown ends inside the password, nothing follows the stars.
    if (span->end < shown) out.append(raw.substr(span->end, shown - span->end));
    return out;
}

}  // namespace detail

std::string redactText(std::string_view raw) { return detail::withoutPassword(raw, raw.size()); }

}  // namespace qv::url
