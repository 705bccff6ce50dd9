// The validator's report as JSON, apart from its front door so that only the
// units that write JSON include the JSON library.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/validator/validator.h"

namespace semhost::check {

// {"seed": N, "results": [{"plugin", "check", "status", "message"}...]}
nlohmann::json ReportJson(const std::vector<Report> &reports, uint64_t seed);

}  // namespace semhost::check
