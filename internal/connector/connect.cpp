#include "internal/connector/connect.h"

namespace qv::connector {

Status connect(const std::string&, const std::string&, const std::string&, const std::string&) {
    return Error("relay connection not built yet");
}

}  // namespace qv::connector
