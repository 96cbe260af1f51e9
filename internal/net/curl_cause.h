// curl's failures as causes that people read and code tells apart: the same
// error whether a provider exchange or the relay dial failed.
#pragma once

#include "internal/errors/error.h"

#include <curl/curl.h>

namespace qv::net {

// A readable cause for a failed curl transfer: curl's detailed message when it
// left one in errorBuffer, else its general text. A body cut before its end is
// "unexpected EOF", and a connection closed before any answer "EOF", both of
// the kind endOfStream; curl's own time limit gives a timeout, an answer curl
// cannot read a protocol failure.
Error curlCause(CURLcode code, const char* errorBuffer);

}  // namespace qv::net
