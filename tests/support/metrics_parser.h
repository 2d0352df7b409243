// The metrics files read with a real Prometheus parser: Debian's
// python3-prometheus-client, through tests/support/parse_metrics.py.
#pragma once

#include <optional>
#include <string>

#include "common/value.h"

namespace vdc::test {

/// The metric families of an exposition text as the parser returns them (see
/// parse_metrics.py); fails the test and returns null when the parser refuses it.
Value parseMetrics(const std::string& text);

/// The value of the family's sample with exactly these labels (a map, empty
/// for none) in parseMetrics' result; none when there is no such sample.
std::optional<double> sampleValue(const Value& families, const std::string& name, const Value& labels = Value::newMap());

}  // namespace vdc::test
