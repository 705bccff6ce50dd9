// The validator's report as JUnit XML, which CI systems read: one test suite
// a plug-in, one test case a check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/validator/validator.h"

namespace semhost::check {

// <testsuites> with a <testsuite> per plug-in (in the order first checked),
// each with the seed as a property and a <testcase> per check: failed is a
// <failure>, crashed an <error>, skipped <skipped>, a warning or a passing
// check's message <system-out>. Every text is escaped; bytes that are not
// UTF-8 and characters XML cannot hold are written as \xNN.
std::string ReportJunit(const std::vector<Report> &reports, uint64_t seed);

// Writes the report to `path` (a PendingOutput's temporary file); throws
// HostError with the system's reason when it cannot.
void WriteJunit(const std::string &path, const std::vector<Report> &reports, uint64_t seed);

}  // namespace semhost::check
