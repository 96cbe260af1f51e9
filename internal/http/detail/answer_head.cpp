#include "internal/http/detail/answer_head.h"

#include "internal/net/fields.h"
#include "internal/text/ascii.h"

#include <algorithm>

namespace qv::http {
namespace {

void removeAll(net::HeaderFields& fields, std::string_view name) {
    std::erase_if(fields, [name](const net::HeaderField& field) { return field.name == name; });
}

bool anyHolds(const net::HeaderFields& fields, std::string_view name, std::string_view token) {
    return std::any_of(fields.begin(), fields.end(), [&](const net::HeaderField& field) {
        return field.name == name && net::hasToken(field.value, token);
    });
}

// Whether a body follows the head. A Content-Length that is not a number is
// curl's to refuse.
bool hasBody(int status, const net::HeaderFields& fields, const AnswerContext& context) {
    if (context.headRequest || (status >= 100 && status <= 199) || status == 204 || status == 304) return false;
    std::string_view length = net::fieldValue(fields, "Content-Length");
    bool zero = !length.empty() && std::all_of(length.begin(), length.end(), [](char c) { return c == '0'; });
    return !zero;
}

}  // namespace

SettledAnswer settleAnswer(int status, net::HeaderFields received, const AnswerContext& context) {
    SettledAnswer answer;
    net::HeaderFields& fields = answer.fields;
    fields = std::move(received);
    for (auto& field : fields) field.name = net::canonicalHeaderName(field.name);

    const bool http11 = context.protocol == AnswerProtocol::http1_1;
    if (net::findField(fields, "Transfer-Encoding")) {
        removeAll(fields, "Transfer-Encoding");
        if (http11) {
            // The length of a chunked body is that of its chunks, and its
            // trailer fields are never passed on.
            removeAll(fields, "Content-Length");
            removeAll(fields, "Trailer");
        }
    }
    if (http11 && anyHolds(fields, "Connection", "close")) removeAll(fields, "Connection");

    if (context.askedGzip && hasBody(status, fields, context) &&
        text::equalsIgnoringCase(net::fieldValue(fields, "Content-Encoding"), "gzip")) {
        removeAll(fields, "Content-Encoding");
        removeAll(fields, "Content-Length");
        answer.unpackGzip = true;
    }
    return answer;
}

}  // namespace qv::http
