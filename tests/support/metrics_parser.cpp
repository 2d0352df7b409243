/*
 * Runs a metrics text through an external Python parser and picks single numbers out of its
 * answer. The text goes to the script on standard input, and the JSON it prints becomes a Value
 * tree of families, each with its list of samples. A refused text yields a null Value, which the
 * lookup accepts and answers with no value.
 */
#include "support/metrics_parser.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/paths.h"

namespace vdc::test {

Value parseMetrics(const std::string& text) {
  // Debian's interpreter, where the package installs the parser (not one that PATH may put first).
  const ProcessResult result =
      runProgram({"/usr/bin/python3", std::string(VDC_SOURCE_DIR) + "/tests/support/parse_metrics.py"}, {}, text);
  if (result.status != 0) {
    ADD_FAILURE() << "the Prometheus parser refused the metrics:\n" << result.err << "\n" << text;
    return Value();
  }
  return parseJson(result.out);
}

namespace {

// Equal sizes plus every wanted pair found mean the maps are equal: {a:1} does not match a sample
// labelled {a:1, b:2}.
bool sameLabels(const Value& found, const Value& wanted) {
  if (!found.isMap() || found.asMap().size() != wanted.asMap().size()) return false;
  for (const auto& [key, value] : wanted.asMap())
    if (!(found.get(key) == value)) return false;
  return true;
}

}  // namespace

std::optional<double> sampleValue(const Value& families, const std::string& name, const Value& labels) {
  if (!families.isList()) return std::nullopt;
  for (const Value& family : families.asList())
    for (const Value& sample : family.get("samples").asList())
      if (sample.get("name") == Value(name) && sameLabels(sample.get("labels"), labels))
        return sample.get("value").asFloat();
  return std::nullopt;
}

}  // namespace vdc::test
