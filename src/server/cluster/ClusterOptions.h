#pragma once

#include "server/Config.h"

#include <string>
#include <string_view>

namespace server {

// Reads --cluster=redis://…, --node=NAME and --advertise=HOST:PORT, an option's name and
// its value, into config.cluster. True when `name` is one of them; `error` then says what
// is wrong with the value, if anything.
bool readClusterOption(
    std::string_view name, std::string_view value, ServerConfig& config, std::string& error);
// What is wrong with the cluster options once every option is read; empty when nothing.
std::string clusterConflicts(const ServerConfig& config);
// Their lines of the help text.
std::string_view clusterHelp();

} // namespace server
