// Settings files as the Windows service reads them: any bytes are read or
// refused with the line at fault; whatever is read writes back, line by line,
// to a text that reads the same, and takes a new value in its place.
#include "internal/envfile/envfile.h"
#include "internal/service/settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qv::Result<std::vector<qv::envfile::Setting>> read = qv::envfile::parse(text, qv::service::kSettingNames);
    if (!read.ok()) {
        if (!read.error().text().starts_with("line ")) std::abort();
        return 0;
    }
    std::string written;
    for (const qv::envfile::Setting& setting : *read) {
        if (setting.line == 0) std::abort();
        const qv::Result<std::string> line = qv::envfile::line(setting.name, setting.value);
        if (!line.ok()) std::abort();
        written += *line + "\n";
    }
    const qv::Result<std::vector<qv::envfile::Setting>> again = qv::envfile::parse(written, qv::service::kSettingNames);
    if (!again.ok()) std::abort();
    std::size_t j = 0;
    for (const qv::envfile::Setting& setting : *read) {
        if (j >= again->size() || (*again)[j].name != setting.name || (*again)[j].value != setting.value) std::abort();
        ++j;
    }
    if (j != again->size()) std::abort();
    // The same settings, with any of them filled in anew, still read.
    if (!read->empty()) {
        const std::vector<qv::envfile::Setting> values{{read->front().name, "v", 0}};
        const qv::Result<std::string> filled = qv::envfile::withValues(text, qv::service::kSettingNames, values);
        if (!filled.ok() || !qv::envfile::parse(*filled, qv::service::kSettingNames).ok()) std::abort();
    }
    return 0;
}
