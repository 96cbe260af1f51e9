/*
 * Reads and edits a text of NAME=value settings. parse yields the settings together with their
 * line numbers, and line writes one setting with the quoting that parse expects. withValues joins
 * the two: it parses the text first, then copies it through, replacing only the lines whose names
 * have new values and appending the values that found no line. The first mistake ends the call
 * with an error, so no partial result comes back.
 */
#include "internal/envfile/envfile.h"

#include "internal/text/ascii.h"
#include "internal/text/utf8.h"

#include <algorithm>

namespace qv::envfile {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Error atLine(std::size_t number, std::string_view what) {
    return Error("line " + std::to_string(number) + ": " + std::string(what));
}

// The value after "=" and the blanks that follow it. systemd reads a backslash
// outside single quotes as an escape, and double quotes with escapes of their
// own: such values are refused rather than read differently here.
Result<std::string> value(std::string_view raw, std::size_t number) {
    // Outer blanks go before quotes are looked for, so those inside quotes survive: = ' a ' gives
    // " a ".
    raw = text::trimBlanks(raw);
    if (raw.starts_with('\'')) {
        // No escape exists inside single quotes, so the next one closes the value. 'a'b' is
        // refused: close is 2, but the text is 5 long.
        std::size_t close = raw.find('\'', 1);
        if (close == std::string_view::npos) return atLine(number, "the single quote that opens the value is never closed");
        if (close + 1 != raw.size()) return atLine(number, "something follows the value's closing single quote");
        return std::string(raw.substr(1, close - 1));
    }
    if (raw.starts_with('"')) return atLine(number, "a value in double quotes: put it in single quotes");
    // Reached only without an opening quote. A single quote further in is an ordinary character,
    // so a'b is returned as it stands.
    if (raw.find('\\') != std::string_view::npos) return atLine(number, "a value with a backslash: put it in single quotes");
    return std::string(raw);
}

}  // namespace

Result<std::vector<Setting>> parse(std::string_view text, std::span<const std::string_view> known) {
    // Left in place, the mark would become part of the first line's name, which would then match
    // no known setting.
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    std::vector<Setting> settings;
    // Comments and empty lines are counted too: withValues counts the same way and finds a
    // setting's line by this number.
    for (std::size_t number = 1; !text.empty(); ++number) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // One "\r" at the end belongs to the line end; any other is refused below.
        if (line.ends_with('\r')) line.remove_suffix(1);

        if (line.find('\r') != std::string_view::npos) return atLine(number, "a carriage return inside the line");
        if (line.find('\0') != std::string_view::npos) return atLine(number, "a NUL byte");
        if (!text::validUtf8(line)) return atLine(number, "not UTF-8 text");
        std::string_view content = text::trimBlanks(line);
        if (content.empty() || content.starts_with('#')) continue;

        std::size_t equals = content.find('=');
        if (equals == std::string_view::npos) return atLine(number, "no \"=\": a setting is NAME=value");
        // An unknown name is not repeated: it may be a key pasted on a line of its own.
        std::string_view name = text::trimBlanks(content.substr(0, equals));
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            return atLine(number, "the name before \"=\" is not a setting of the connector");
        }
        // Refusing a repeated name means that each name stands on one line at most, so withValues
        // has a single place to replace.
        auto earlier = std::find_if(settings.begin(), settings.end(), [&](const Setting& s) { return s.name == name; });
        if (earlier != settings.end()) {
            return atLine(number, std::string(name) + " is set again (first on line " + std::to_string(earlier->line) + ")");
        }
        Result<std::string> read = value(content.substr(equals + 1), number);
        if (!read.ok()) return read.error();
        settings.push_back(Setting{std::string(name), std::move(read.value()), number});
    }
    return settings;
}

// Writes the value bare when the value function above would return it unchanged, and in single
// quotes otherwise. "a b" and "it's" stay bare; " a" is quoted for its leading blank, which would
// be trimmed away.
Result<std::string> line(std::string_view name, std::string_view value) {
    if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
        return Error(std::string(name) + ": a value cannot hold a line break or a NUL byte");
    }
    bool plain = value.find('\\') == std::string_view::npos && !value.starts_with('\'') && !value.starts_with('"') &&
                 text::trimBlanks(value).size() == value.size();
    if (plain) return std::string(name) + "=" + std::string(value);
    // Such a value fits neither form: a\b'c needs quotes for its backslash, but its own quote
    // would close them early.
    if (value.find('\'') != std::string_view::npos) {
        return Error(std::string(name) + ": a value that needs single quotes cannot hold one");
    }
    return std::string(name) + "='" + std::string(value) + "'";
}

Result<std::string> withValues(std::string_view text, std::span<const std::string_view> known,
                               std::span<const Setting> values) {
    // Only names and line numbers are used from this; the text itself is copied from the original
    // below.
    Result<std::vector<Setting>> settings = parse(text, known);
    if (!settings.ok()) return settings.error();
    std::string out;
    std::vector<bool> placed(values.size(), false);
    for (std::size_t number = 1; !text.empty(); ++number) {
        std::size_t end = text.find('\n');
        // Includes the line end, so that a line without a new value is copied byte for byte,
        // comments and "\r\n" among them.
        std::string_view whole = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(whole.size());
        auto setting = std::find_if(settings->begin(), settings->end(), [&](const Setting& s) { return s.line == number; });
        // values.end() covers two cases: the line holds no setting, or its setting gets no new
        // value.
        auto value = setting == settings->end() ? values.end()
                                                : std::find_if(values.begin(), values.end(),
                                                               [&](const Setting& v) { return v.name == setting->name; });
        if (value == values.end()) {
            out += whole;
            continue;
        }
        Result<std::string> written = line(value->name, value->value);
        if (!written.ok()) return written.error();
        placed[static_cast<std::size_t>(value - values.begin())] = true;
        out += *written;
        // The replaced line keeps the kind of line end it had, and gets none if it was a last line
        // without one.
        out += whole.ends_with("\r\n") ? "\r\n" : whole.ends_with('\n') ? "\n" : "";
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (placed[i]) continue;
        Result<std::string> written = line(values[i].name, values[i].value);
        if (!written.ok()) return written.error();
        // A last line without a line end gets one first; otherwise A=1 and a new B=2 would run
        // together as A=1B=2.
        if (!out.empty() && !out.ends_with('\n')) out += '\n';
        out += *written + "\n";
    }
    return out;
}

}  // namespace qv::envfile
