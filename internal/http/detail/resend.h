// When a request may go out again after its connection failed. A kept-alive
// connection that the provider has just closed fails the next request sent
// on it; such a request is sent again on another connection only when that
// cannot do anything twice.
#pragma once

#include "internal/net/head.h"

#include <optional>
#include <string_view>

namespace qv::http {

// What is known of one attempt that failed.
struct FailedAttempt {
    bool reusedConnection = false;     // the connection had carried an earlier exchange
    bool requestBytesWritten = false;  // a byte of the request went out
    bool answerBytesArrived = false;   // a byte of the answer came back
};

// Only a failure on a reused connection before any byte of the answer is
// repeated, and then only when nothing of the request was written, the method
// is exactly GET, HEAD, OPTIONS or TRACE (an empty one counts as GET), or the
// request carries an Idempotency-Key or X-Idempotency-Key field.
bool mayResend(std::string_view method, const net::HeaderFields& headers, const FailedAttempt& attempt);

// Holds curl to mayResend. curl sends a request again by itself when a reused
// connection fails before the answer, and calls its prerequest callback
// (CURLOPT_PREREQFUNCTION) before every attempt of a transfer, on the
// connection the attempt will use. Its counters for the transfer, read in
// that callback, tell what became of the attempt before.
class ResendGuard {
public:
    struct Counters {
        long requestBytes = 0;    // CURLINFO_REQUEST_SIZE
        long newConnections = 0;  // CURLINFO_NUM_CONNECTS
        long answerBytes = 0;     // CURLINFO_HEADER_SIZE
    };

    // Called from the prerequest callback: whether curl may make the attempt
    // it is about to make (CURL_PREREQFUNC_OK) or must give up
    // (CURL_PREREQFUNC_ABORT; the transfer then ends with
    // CURLE_ABORTED_BY_CALLBACK, for which refused() is true).
    bool allowAttempt(std::string_view method, const net::HeaderFields& headers, const Counters& now);

    bool refused() const { return refused_; }

private:
    std::optional<Counters> previous_;
    bool previousReused_ = false;
    bool refused_ = false;
};

}  // namespace qv::http
