/*
 * Chooses the error by curl's code together with how far the transfer got, since one code can
 * stand for several failures. A case without its evidence breaks out of the switch to
 * net::curlCause, which words the rest.
 */
#include "internal/http/detail/curl_failure.h"

#include "internal/http/detail/failure.h"
#include "internal/net/curl_cause.h"
#include "internal/net/head.h"

#include <string>

namespace qv::http {

Error curlFailure(const CurlFailure& failure, const url::Url& target) {
    switch (failure.code) {
    case CURLE_COULDNT_CONNECT:
        // Without a system error connectFailed would have no words to give, so curl's own are
        // used.
        if (failure.osError == 0) break;
        return connectFailed(dialTarget(target), asio::error_code(static_cast<int>(failure.osError), asio::system_category()));
    case CURLE_COULDNT_RESOLVE_HOST:
        return lookupFailed(target.hostname(), "no such host");
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
        // Only an answer to a request sent makes it one curl could not read.
        if (!failure.requestSent) break;
        if (!failure.statusLineSeen) return malformedResponse();
        return Error(std::string(net::kFieldLineWithoutColon), Error::Kind::protocol);
    case CURLE_RECV_ERROR:
        if (failure.chunkedBody && failure.detail.ends_with("in chunked-encoding")) return malformedChunkedBody();
        break;
    default:
        break;
    }
    // A string_view need not end in a NUL, hence the copy, which lives until the call returns.
    return net::curlCause(failure.code, failure.detail.empty() ? nullptr : std::string(failure.detail).c_str());
}

}  // namespace qv::http
