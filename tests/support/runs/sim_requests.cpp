/*
 * Turns a list of request objects into method names or one-line change descriptions, and a server
 * state into text that ignores record order. Both the write filter and the change list go by
 * kWriteMethods, so a method absent from it appears in neither.
 */
#include "sim_requests.h"

#include <algorithm>

namespace vdc::test {

const std::set<std::string> kWriteMethods = {"host_createVeskClient",       "host_insertObject",
                                             "group_insertObject",          "group_delete",
                                             "objectToGroup_createObjects", "objectToGroup_deleteObjects",
                                             "objectToGroup_delete",        "configState_create"};

std::vector<std::string> methodsOf(const Value& requests) {
  std::vector<std::string> out;
  for (const Value& r : requests.asList()) out.push_back(r["method"].asString());
  return out;
}

std::vector<std::string> writesOf(const Value& requests) {
  std::vector<std::string> out;
  for (const std::string& m : methodsOf(requests))
    if (kWriteMethods.count(m)) out.push_back(m);
  return out;
}

namespace {

// Expects the parameters of a single change: an assignment's record must be an object at p[0], not
// a list of them.
std::string change(const std::string& m, const Value& p) {
  if (m == "host_createVeskClient") return "client " + p[0].plainText();
  if (m == "group_insertObject") return "group " + p[0]["id"].plainText() + " in " + p[0]["parentGroupId"].plainText();
  if (m == "objectToGroup_createObjects")
    return "assign " + p[0]["objectId"].plainText() + " to " + p[0]["groupId"].plainText();
  if (m == "objectToGroup_deleteObjects")
    return "unassign " + p[0]["objectId"].plainText() + " from " + p[0]["groupId"].plainText();
  // This method takes its values by position, group before client, where the list-based deletion
  // above has them as members of a record.
  if (m == "objectToGroup_delete") return "unassign " + p[2].plainText() + " from " + p[1].plainText() + " (ident)";
  if (m == "group_delete") return "delete group " + p[0].plainText();
  // Reached by host_insertObject and configState_create, whose first parameter is read as an
  // object with an id.
  return m + " " + p[0]["id"].plainText();
}

}  // namespace

std::vector<std::string> changesOf(const Value& requests) {
  std::vector<std::string> out;
  for (const Value& r : requests.asList()) {
    const std::string m = r["method"].asString();
    if (!kWriteMethods.count(m)) continue;
    const Value params = r["params"];
    // Many assignments in one call: one line each.
    if (m == "objectToGroup_createObjects" && params[0].isList()) {
      // Each record is wrapped again as the sole parameter, so params [[r1, r2]] give two lines,
      // the same as separate calls with [r1] and [r2].
      for (const Value& record : params[0].asList()) out.push_back(change(m, Value::list({record})));
      continue;
    }
    out.push_back(change(m, params));
  }
  return out;
}

// Only records within a part are sorted; the parts keep the order of the state's map.
std::string sortedState(const Value& state) {
  std::string out;
  for (const auto& [part, records] : state.asMap()) {
    std::vector<std::string> texts;
    for (const Value& record : records.asList()) texts.push_back(record.quotedText());
    std::sort(texts.begin(), texts.end());
    out += part + ":\n";
    for (const std::string& text : texts) out += "  " + text + "\n";
  }
  return out;
}

}  // namespace vdc::test
