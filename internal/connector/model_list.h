// The provider's model listing, as model discovery reads it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/errors/error.h"

namespace qv::connector {

struct ModelEntry {
    std::string ID;  // "id"
};

// Every key of the listing but "data" (and "id" within its entries) is ignored.
struct ModelList {
    std::vector<ModelEntry> Data;  // "data"
};

// Reads the first JSON value of a listing body into a new ModelList; whatever
// follows that value is ignored. Errors: "EOF" for a body that is empty or
// white space only, "unexpected EOF" for one that ends inside the value, the
// syntax error of malformed JSON, or a type error naming the kind found, the
// field and its type.
qv::Result<ModelList> decodeModelList(std::string_view body);

// The identifiers of the entries, in their order; duplicates and empty ones
// are kept.
std::vector<std::string> modelIDs(const ModelList& list);

}  // namespace qv::connector
