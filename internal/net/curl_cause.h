// curl's failures as causes that people read and code compares: the same
// text whether a provider exchange or the relay dial failed.
#pragma once

#include <curl/curl.h>

#include <string>

namespace qv::net {

// A readable cause for a failed curl transfer: curl's detailed message when it
// left one in errorBuffer, else its general text. A body cut before its end is
// "unexpected EOF", and a connection closed before any answer "EOF".
std::string curlCause(CURLcode code, const char* errorBuffer);

}  // namespace qv::net
