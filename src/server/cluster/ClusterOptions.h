#pragma once

#include "server/Config.h"

#include <string>
#include <string_view>

namespace server {

// Reads --cluster=redis://…, --node=NAME and --advertise=HOST:PORT into config.cluster.
// True when `argument` is one of them; `error` then says what is wrong with it, if anything.
bool readClusterOption(std::string_view argument, ServerConfig& config, std::string& error);
// What is wrong with the cluster options once every option is read; empty when nothing.
std::string clusterConflicts(const ServerConfig& config);
// Their lines of the help text.
std::string_view clusterHelp();

} // namespace server
