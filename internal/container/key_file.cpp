/*
 * Reads a secret file through readFileText and hands the text to keyFromFileText, which works on
 * the text alone and touches no file.
 */
#include "internal/container/key_file.h"

#include "internal/container/file_text.h"

namespace qv::container {

Result<std::string> keyFromFileText(std::string_view variable, std::string_view path, std::string text) {
    const std::string where = std::string(variable) + ": " + std::string(path);
    // readFileText passes the limit when a file is too large, and that surplus is what this test
    // sees; exactly 65536 bytes are accepted.
    if (text.size() > kMaxKeyFileSize) {
        return Error(where + " is larger than " + std::to_string(kMaxKeyFileSize / 1024) + " KiB: not a key file");
    }
    // "k\r\n" becomes "k", while "k\n\n" keeps one "\n".
    if (text.ends_with('\n')) {
        text.pop_back();
        if (text.ends_with('\r')) text.pop_back();
    }
    if (text.empty()) return Error(where + " holds no key");
    return text;
}

Result<std::string> readKeyFile(const std::string& variable, const std::string& path) {
    Result<std::string> text = readFileText(path, kMaxKeyFileSize);
    if (!text.ok()) return Error::wrap(variable + ": ", text.error());
    return keyFromFileText(variable, path, std::move(text.value()));
}

}  // namespace qv::container
