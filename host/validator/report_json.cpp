/*
 * Turns check reports into one JSON object, keeping their order and writing each status as its
 * name.
 */
#include "host/validator/report_json.h"

namespace semhost::check {

nlohmann::json ReportJson(const std::vector<Report> &reports, uint64_t seed) {
  // Made an array at once: a default-constructed value would serialize as null when there are no
  // reports.
  nlohmann::json results = nlohmann::json::array();
  for (const auto &r : reports)
    results.push_back({{"plugin", r.plugin},
                       {"check", r.check},
                       {"status", StatusName(r.result.status)},
                       {"message", r.result.message}});
  return {{"seed", seed}, {"results", results}};
}

}  // namespace semhost::check
