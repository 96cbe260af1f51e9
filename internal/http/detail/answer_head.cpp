#include "internal/http/detail/answer_head.h"

#include "internal/http/detail/answer_reader.h"
#include "internal/net/fields.h"
#include "internal/text/ascii.h"

#include <algorithm>

namespace qv::http {
namespace {

void removeAll(net::HeaderFields& fields, std::string_view name) {
    std::erase_if(fields, [name](const net::HeaderField& field) { return field.name == name; });
}

// Whether a body follows the head. A Content-Length that is not a number is
// refused by the road the answer came by.
bool hasBody(int status, const net::HeaderFields& fields, const AnswerContext& context) {
    if (!answerHasBody(status, context.headRequest)) return false;
    return contentLengthValue(net::fieldValue(fields, "Content-Length")) != std::uint64_t(0);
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
    if (http11 && connectionHolds(fields, "close")) removeAll(fields, "Connection");

    if (context.askedGzip && hasBody(status, fields, context) &&
        text::equalsIgnoringCase(net::fieldValue(fields, "Content-Encoding"), "gzip")) {
        removeAll(fields, "Content-Encoding");
        removeAll(fields, "Content-Length");
        answer.unpackGzip = true;
    }
    return answer;
}

}  // namespace qv::http
