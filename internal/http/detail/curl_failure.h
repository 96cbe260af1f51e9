// curl's failures of a provider exchange in the words the client's own engine
// uses for the same failure, so that a failure reads the same whichever road
// the request took.
#pragma once

#include "internal/errors/error.h"
#include "internal/url/url.h"

#include <curl/curl.h>

#include <string_view>

namespace qv::http {

// What curl tells of a failed transfer.
struct CurlFailure {
    CURLcode code = CURLE_OK;
    std::string_view detail;      // curl's error buffer; "" when it left none
    long osError = 0;             // CURLINFO_OS_ERRNO: the system's error of a failed connect
    bool requestSent = false;     // the request went out, on a new connection or a kept one
    bool statusLineSeen = false;  // a status line of the answer was taken in
    bool chunkedBody = false;     // the final head announced a chunked body
};

// The cause of a failed transfer to target:
// - a connection that every address refused or failed: "dial tcp HOST:PORT:
//   connect: <the system's words>" (failure.h's connectFailed);
// - a name without addresses: "dial tcp: lookup NAME: no such host";
// - an answer whose status line curl refused: "malformed HTTP response"; a
//   head line it refused after the status line: "malformed MIME header line"
//   (neither quotes the line: curl does not show it);
// - a chunked body curl could not take apart: "malformed chunked encoding";
// - anything else as net::curlCause words it.
Error curlFailure(const CurlFailure& failure, const url::Url& target);

}  // namespace qv::http
