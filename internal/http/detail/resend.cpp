/*
 * Judges whether a failed attempt can be repeated without harm, and applies that judgement before
 * each attempt of a transfer by comparing its counters with the snapshot kept from the attempt
 * before.
 */
#include "internal/http/detail/resend.h"

#include "internal/net/fields.h"

namespace qv::http {

bool mayResend(std::string_view method, const net::HeaderFields& headers, const FailedAttempt& attempt) {
    if (!attempt.reusedConnection || attempt.answerBytesArrived) return false;
    // With nothing sent, even a POST can go again; from here on the request may already have been
    // acted on.
    if (!attempt.requestBytesWritten) return true;
    if (method.empty() || method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE") return true;
    return net::findField(headers, "Idempotency-Key") || net::findField(headers, "X-Idempotency-Key");
}

bool ResendGuard::allowAttempt(std::string_view method, const net::HeaderFields& headers, const Counters& now) {
    long connectionsBefore = previous_ ? previous_->newConnections : 0;
    // A count that has not grown means no connection was opened for this attempt: 0 on the first
    // attempt is reuse, 1 is a fresh connection.
    bool reused = now.newConnections == connectionsBefore;
    if (previous_) {
        FailedAttempt attempt;
        attempt.reusedConnection = previousReused_;
        attempt.requestBytesWritten = now.requestBytes > previous_->requestBytes;
        attempt.answerBytesArrived = now.answerBytes > previous_->answerBytes;
        if (!mayResend(method, headers, attempt)) {
            refused_ = true;
            return false;
        }
    }
    previous_ = now;
    previousReused_ = reused;
    return true;
}

}  // namespace qv::http
