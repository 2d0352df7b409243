/*
 * Builds the plan as indented JSON text from the run's header, its changes and the optional
 * clean-up verdict. planJson goes through the changes once, turning each into an object while
 * counting it by status and kind, and then puts the document together around the list and the
 * totals. Directory and server values pass through text(), which masks secrets. The ordered JSON
 * type keeps members in the order they are added, so the order of the code is the order of the
 * output.
 */
#include "directoryconnector/report/plan.h"

#include <nlohmann/json.hpp>

#include "common/logging/secrets.h"

namespace vdc::report {

namespace {

using Json = nlohmann::ordered_json;

// Values come from the directory and the server: masked as log lines are.
Json text(const Value& value) {
  // Null stays JSON null, distinct from an empty string. Other kinds become text, so a number is
  // written as a JSON string.
  if (value.isNull()) return Json();
  return Json(logging::secret_filter().mask(value.isString() ? value.asString() : value.plainText()));
}

Json changeJson(const vesk::Change& change) {
  Json json{{"kind", vesk::changeKindName(change.kind)},
            {"client", text(change.client)},
            {"group", text(change.group)},
            {"from", text(change.from)},
            {"to", text(change.to)}};
  // Made an object explicitly, so a change without fields gives {} and not null.
  Json fields = Json::object();
  for (const vesk::FieldChange& field : change.fields)
    fields[field.name] = Json{{"from", text(field.from)}, {"to", text(field.to)}};
  json["fields"] = fields;
  json["reason"] = change.reason.empty() ? Json() : Json(change.reason);
  json["status"] = vesk::changeStatusName(change.status);
  return json;
}

// Anything but a map, null included, gives an empty object.
Json valueJson(const Value& map) {
  Json json = Json::object();
  if (map.isMap())
    for (const auto& [key, value] : map.asMap()) json[key] = text(value);
  return json;
}

Json cleanupJson(const std::optional<CleanupVerdict>& cleanup) {
  // The member "cleanup" stays in the document as null when there is no verdict.
  if (!cleanup) return Json();
  const auto verdict = [](bool skips) { return skips ? "skipped" : "allowed"; };
  Json json{{"brake",
              {{"limit", cleanup->limit.empty() ? Json() : Json(cleanup->limit)},
               {"would_change", cleanup->wouldChange},
               {"assignments", cleanup->assignments},
               {"verdict", verdict(cleanup->brakeSkips)}}},
             {"guard",
              {{"search_found_nothing", cleanup->searchFoundNothing}, {"verdict", verdict(cleanup->guardSkips)}}}};
  // Present only when the drop guard gave a verdict. A negative count of the last success means
  // none is known and becomes null.
  if (const auto& drop = cleanup->entryDrop)
    json["entry_drop"] = Json{{"limit", drop->limit},
                              {"entries", drop->entries},
                              {"last_success_entries", drop->lastSuccessEntries < 0 ? Json() : Json(drop->lastSuccessEntries)},
                              {"verdict", verdict(drop->skips)}};
  return json;
}

}  // namespace

std::string planJson(const PlanHeader& header, const std::vector<vesk::Change>& changes,
                     const std::optional<CleanupVerdict>& cleanup, bool complete) {
  Json list = Json::array();
  // Indexed by the status enumerator; the totals below read 0 as planned, 1 as done and 2 as
  // refused, so the enum's order and size must match.
  std::array<long, 3> byStatus{};
  // Needs the kinds' enumerators to run from 0 without gaps.
  std::array<long, vesk::kChangeKinds.size()> byKind{};
  for (const vesk::Change& change : changes) {
    list.push_back(changeJson(change));
    ++byStatus[static_cast<std::size_t>(change.status)];
    ++byKind[static_cast<std::size_t>(change.kind)];
  }
  // Lists each kind in kChangeKinds, with 0 for those that did not occur.
  Json kinds = Json::object();
  for (const vesk::ChangeKind kind : vesk::kChangeKinds)
    kinds[std::string(vesk::changeKindName(kind))] = byKind[static_cast<std::size_t>(kind)];
  // Two planned changes and one done give changes 3, planned 2, done 1, refused 0.
  const Json totals{{"changes", changes.size()},
                    {"planned", byStatus[0]},
                    {"done", byStatus[1]},
                    {"refused", byStatus[2]},
                    {"by_kind", kinds}};
  const Json document{{"version", kPlanVersion},
                      {"mode", header.mode},
                      {"complete", complete},
                      {"directory", valueJson(header.directory)},
                      {"server", valueJson(header.server)},
                      {"changes", list},
                      {"totals", totals},
                      {"cleanup", cleanupJson(cleanup)}};
  // A value from the directory need not be UTF-8; the plan must still be JSON.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace vdc::report
