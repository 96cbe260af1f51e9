#include "internal/net/curl_cause.h"

namespace qv::net {

std::string curlCause(CURLcode code, const char* errorBuffer) {
    switch (code) {
    case CURLE_PARTIAL_FILE:
        return "unexpected EOF";
    case CURLE_GOT_NOTHING:
        return "EOF";
    default:
        break;
    }
    if (errorBuffer && errorBuffer[0] != '\0') return errorBuffer;
    return curl_easy_strerror(code);
}

}  // namespace qv::net
