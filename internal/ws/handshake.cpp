/*
 * Builds the client's upgrade request and decides whether the server's answer completes the
 * handshake. One key ties the halves together: the caller puts it in the request and gives the
 * same key to HandshakeAnswer, which keeps the accept value derived from it. feed() collects bytes
 * in head_ until an empty line ends the head; only then does judge() split it into lines, gather
 * the fields and check them.
 */
#include "internal/ws/handshake.h"

#include "internal/net/token.h"
#include "internal/platform/platform.h"
#include "internal/text/ascii.h"
#include "internal/text/base64.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qv::ws {
namespace {

// Fixed by the WebSocket protocol: both ends must append these exact characters, or their accept
// values never agree.
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Whether a comma-separated list of tokens holds token. Reading stops at the
// first element that is not a lone token; the tokens before it still count.
bool tokenListHas(std::string_view list, std::string_view token) {
    for (;;) {
        while (!list.empty() && text::isBlank(list.front())) list.remove_prefix(1);
        std::size_t n = 0;
        while (n < list.size() && net::isTokenChar(list[n])) ++n;
        if (n == 0) return false;
        std::string_view found = list.substr(0, n);
        list.remove_prefix(n);
        while (!list.empty() && text::isBlank(list.front())) list.remove_prefix(1);
        // Checked before the comparison, so a wanted token with other text behind it does not
        // count: "websocket x" is refused, while "keep-alive, Upgrade" passes over its first
        // element and matches the second.
        if (!list.empty() && list.front() != ',') return false;
        if (text::equalsIgnoringCase(found, token)) return true;
        if (list.empty()) return false;
        list.remove_prefix(1);
    }
}

// "HTTP/1.1 101 Switching Protocols": a version, then the code 101, then
// optionally a blank and any reason.
bool isSwitchingStatusLine(std::string_view line) {
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    std::string_view version = line.substr(0, blank);
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
        !text::isAsciiDigit(version[5]) || !text::isAsciiDigit(version[7]))
        return false;
    std::string_view rest = line.substr(blank);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // The size test keeps rest[3] in range; requiring a blank there refuses longer numbers such as
    // 1010.
    return rest.substr(0, 3) == "101" && (rest.size() == 3 || rest[3] == ' ');
}

struct Field {
    std::string_view name;
    // An owned copy, unlike name, which views head_, because folded lines add to it.
    std::string value;
};

}  // namespace

std::string newHandshakeKey() {
    std::array<std::uint8_t, 16> raw;
    platform::randomBytes(raw.data(), raw.size());
    std::string key;
    text::appendBase64(key, std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    return key;
}

std::string handshakeRequest(std::string_view host, std::string_view requestUri, std::string_view userAgent,
                             std::string_view key) {
    std::string request;
    // The fixed text and a 24-character key take 152 bytes, so one reservation holds the whole
    // request.
    request.reserve(160 + host.size() + requestUri.size() + userAgent.size());
    request.append("GET ").append(requestUri).append(" HTTP/1.1\r\n");
    request.append("Host: ").append(host).append("\r\n");
    request.append("User-Agent: ").append(userAgent).append("\r\n");
    request.append("Connection: Upgrade\r\n");
    request.append("Sec-WebSocket-Key: ").append(key).append("\r\n");
    request.append("Sec-WebSocket-Version: 13\r\n");
    request.append("Upgrade: websocket\r\n\r\n");
    return request;
}

std::string acceptValue(std::string_view key) {
    // The key's base64 text is hashed as it stands, not the 16 bytes it encodes.
    std::string joined(key);
    joined.append(kAcceptGuid);
    auto digest = platform::sha1(joined);
    std::string accept;
    text::appendBase64(accept, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    return accept;
}

Error badHandshake() { return Error("websocket: bad handshake", Error::Kind::protocol); }

Result<std::size_t> HandshakeAnswer::feed(std::string_view bytes) {
    if (accepted_) return std::size_t{0};
    // Bytes before this point were already searched for line ends, so the search resumes here, and
    // the returned count starts here too.
    std::size_t before = head_.size();
    head_.append(bytes);
    // Lines end with CRLF or a bare LF; the head ends with the first empty line.
    for (std::size_t nl; (nl = head_.find('\n', std::max(lineStart_, before))) != std::string::npos;) {
        std::size_t lineLength = nl - lineStart_;
        if (lineLength > 0 && head_[nl - 1] == '\r') --lineLength;
        if (lineLength == 0) {
            // Drops the bytes behind the head, which belong to frames, so they neither count
            // towards the limit nor reach judge(). With 100 bytes held before this call and a head
            // of 130, the call returns 30.
            head_.resize(nl + 1);
            if (head_.size() > kMaxAnswerHeadSize) return badHandshake();
            if (Status judged = judge(); !judged) return judged.error();
            accepted_ = true;
            return head_.size() - before;
        }
        lineStart_ = nl + 1;
    }
    if (head_.size() > kMaxAnswerHeadSize) return badHandshake();
    return bytes.size();
}

Status HandshakeAnswer::judge() const {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < head_.size();) {
        std::size_t nl = head_.find('\n', start);
        std::string_view line(head_.data() + start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = nl + 1;
    }
    // The last line is the empty one that ends the head.
    if (lines.size() < 2 || !isSwitchingStatusLine(lines[0])) return badHandshake();

    std::vector<Field> fields;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        std::string_view line = lines[i];
        // The line has a first character, because feed() ends the head at the first empty line and
        // strips the CR by the same rule.
        if (text::isBlank(line.front())) {
            // A folded line continues the value of the field before it.
            if (fields.empty()) return badHandshake();
            std::string& value = fields.back().value;
            std::string_view more = text::trimBlanks(line);
            if (!value.empty() && !more.empty()) value += ' ';
            value.append(more);
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return badHandshake();
        std::string_view name = line.substr(0, colon);
        if (!net::isToken(name)) return badHandshake();
        fields.push_back(Field{name, std::string(text::trimBlanks(line.substr(colon + 1)))});
    }

    bool upgrade = false, connection = false;
    const std::string* accept = nullptr;
    for (const Field& f : fields) {
        // Repeated Upgrade or Connection fields add up, so the token may stand in any of them,
        // whereas only the first Sec-WebSocket-Accept counts.
        if (text::equalsIgnoringCase(f.name, "Upgrade")) upgrade = upgrade || tokenListHas(f.value, "websocket");
        else if (text::equalsIgnoringCase(f.name, "Connection")) connection = connection || tokenListHas(f.value, "upgrade");
        else if (text::equalsIgnoringCase(f.name, "Sec-WebSocket-Accept") && !accept) accept = &f.value;
    }
    // The accept value must match exactly, since case carries meaning in base64.
    if (!upgrade || !connection || !accept || *accept != expectedAccept_) return badHandshake();
    return {};
}

}  // namespace qv::ws
