// The connector's options from a container's environment: the four QV_*
// variables of the Debian package's env file, and for the two keys the *_FILE
// form that compose and Kubernetes secrets take, a file that holds the key.
#pragma once

#include "internal/errors/error.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::container {

// One variable of the environment: its value, or nothing when it is unset (a
// variable set to the empty text is set).
using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

// The key held in the file a *_FILE variable names; the error's text names the
// variable.
using ReadKey = std::function<Result<std::string>(const std::string& variable, const std::string& path)>;

// The variables the options come from, for the entry program to keep out of
// the connector's own environment: the keys are handed over as options only.
const std::vector<std::string>& settingVariables();

// The options, in the connector's syntax, that the environment sets: one
// option and its value for each variable that is set, none for one that is
// unset, so that the connector's default holds. They go before the options
// given explicitly, which therefore win. Fails, naming the variable, when a
// key is given both ways or its file cannot be read.
Result<std::vector<std::string>> optionsFromEnvironment(const Lookup& lookup, const ReadKey& readKey);

}  // namespace qv::container
