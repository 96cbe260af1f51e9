/*
 * Reads a listing in one pass over the body: the reader calls back for each key and list element,
 * and the callbacks fill the ModelList or skip the value. modelIDs then copies the identifiers
 * out.
 */
#include "internal/connector/model_list.h"

#include <array>

#include "internal/json/reader.h"

namespace qv::connector {

qv::Result<ModelList> decodeModelList(std::string_view body) {
    json::Reader r(body);
    if (r.blank()) return endOfStream();
    ModelList list;
    static constexpr std::array<std::string_view, 1> kListKeys = {"data"};
    static constexpr std::array<std::string_view, 1> kEntryKeys = {"id"};
    r.object({"ModelList"}, "ModelList", [&](std::string_view key) {
        if (!json::matchKey(key, kListKeys)) {
            r.skip();
            return;
        }
        // Every "data" starts a new list of new entries.
        list.Data.clear();
        // With two "data" keys, the first holding "a" and the second "b", only "b" remains.
        r.list({"ModelList", "data"}, "[]ModelEntry", [&] {
            ModelEntry& entry = list.Data.emplace_back();
            r.object({"ModelList", "data"}, "ModelEntry", [&](std::string_view entryKey) {
                if (json::matchKey(entryKey, kEntryKeys)) {
                    // An entry without this key stays in the list with an empty ID.
                    r.text(entry.ID, {"ModelList.data", "id"});
                } else {
                    r.skip();
                }
            });
        });
    });
    // The callbacks return no errors, so a failed read shows only here, and the partly filled list
    // is dropped.
    if (auto done = r.finish(); !done) return done.error();
    return list;
}

std::vector<std::string> modelIDs(const ModelList& list) {
    std::vector<std::string> ids;
    ids.reserve(list.Data.size());
    for (const auto& entry : list.Data) ids.push_back(entry.ID);
    return ids;
}

}  // namespace qv::connector
