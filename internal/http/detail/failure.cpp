#include "internal/http/detail/failure.h"

#include "internal/text/quote.h"

namespace qv::http {

std::string methodWord(std::string_view method) {
    if (method.empty()) return "Get";
    std::string word(method);
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (word[i] >= 'A' && word[i] <= 'Z') word[i] = static_cast<char>(word[i] - 'A' + 'a');
    }
    return word;
}

Error exchangeError(std::string_view method, const url::Url& target, Error cause) {
    std::string prefix = methodWord(method);
    prefix += ' ';
    prefix += text::quote(target.redacted());
    prefix += ": ";
    return Error::wrap(prefix, std::move(cause));
}

}  // namespace qv::http
