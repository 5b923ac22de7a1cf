#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "classfront.h"
#include "serveroptions.h"

// What a class needs from the command line before it starts: the roster and
// the CPU players that fill the tables, each checked, with the reason on err.
namespace numora::server {

// The roster file named by --roster (none: no roster).
std::optional<std::map<std::string, int>> readRoster(const ServerOptions& options,
                                                     std::ostream& err);

// The --cpu profiles of cpusetting.dat, or its first three when none is named.
std::optional<std::vector<CpuChoice>> classCpus(const std::vector<std::string>& namesUtf8,
                                                const std::string& directory, std::ostream& err);

}  // namespace numora::server
