/*
 * Two codes return the shared end-of-stream errors at once, without curl's text; the others settle
 * a kind first, then a message.
 */
#include "internal/net/curl_cause.h"

namespace qv::net {

Error curlCause(CURLcode code, const char* errorBuffer) {
    Error::Kind kind = Error::Kind::other;
    switch (code) {
    case CURLE_PARTIAL_FILE:
        return unexpectedEndOfStream();
    case CURLE_GOT_NOTHING:
        return endOfStream();
    case CURLE_OPERATION_TIMEDOUT:
        kind = Error::Kind::timeout;
        break;
    case CURLE_WEIRD_SERVER_REPLY:
        kind = Error::Kind::protocol;
        break;
    default:
        break;
    }
    // A buffer that is null or begins with the terminator counts as no message.
    if (errorBuffer && errorBuffer[0] != '\0') return Error(errorBuffer, kind);
    return Error(curl_easy_strerror(code), kind);
}

}  // namespace qv::net
