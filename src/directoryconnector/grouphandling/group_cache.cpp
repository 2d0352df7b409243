#include "directoryconnector/grouphandling/group_cache.h"

#include "common/text.h"

namespace vdc::grouphandling {

void GroupCache::Index::add(const Value& definition, std::size_t place) {
  if (!definition.isMap()) return;
  const Value* id = definition.asMap().find("id");
  if (!id || !id->isString()) return;
  byId.try_emplace(id->asString(), place);
  const Value* type = definition.asMap().find("type");
  const Value* parent = definition.asMap().find("parentGroupId");
  // A host group without a parent never answers the parent test.
  if (type && *type == Value("HostGroup") && parent && !parent->isNull()) {
    hostGroupByLowerId.try_emplace(text::lower(id->asString()), place);
    if (parent->isString()) hostGroupsByLowerParent[text::lower(parent->asString())].push_back(place);
  }
}

void GroupCache::Index::clear() {
  byId.clear();
  hostGroupByLowerId.clear();
  hostGroupsByLowerParent.clear();
}

void GroupCache::replace(Value groups) {
  const bool sameList = groups.isList() && list_.isList() && groups.listPtr() == list_.listPtr() &&
                        groups.asList().size() == serverCount_;
  added_.clear();
  if (sameList) return;
  list_ = std::move(groups);
  server_.clear();
  serverCount_ = list_.isList() ? list_.asList().size() : 0;
  for (std::size_t i = 0; i < serverCount_; ++i) server_.add(list_.asList()[i], i);
}

void GroupCache::add(Value definition) {
  added_.add(definition, list_.asList().size());
  list_.mutableList().push_back(std::move(definition));
}

const Value* GroupCache::find(const Value& id) const {
  const List& groups = list_.asList();
  if (!id.isString()) {
    // Ids of another kind are rare enough to be looked for the long way.
    for (const Value& group : groups)
      if (group.get("id") == id) return &group;
    return nullptr;
  }
  for (const Index* index : {&server_, &added_}) {
    if (const auto found = index->byId.find(id.asString()); found != index->byId.end()) return &groups[found->second];
  }
  return nullptr;
}

const Value* GroupCache::parentOf(const std::string& lowerId) const {
  const List& groups = list_.asList();
  for (const Index* index : {&server_, &added_}) {
    const auto found = index->hostGroupByLowerId.find(lowerId);
    if (found != index->hostGroupByLowerId.end()) return groups[found->second].asMap().find("parentGroupId");
  }
  return nullptr;
}

}  // namespace vdc::grouphandling

namespace vdc::grouphandling {

std::string GroupCache::childNamed(const std::string& lowerName, const std::string& parent) const {
  const List& groups = list_.asList();
  const std::string lowerParent = text::lower(parent);
  std::string best;
  for (const Index* index : {&server_, &added_}) {
    const auto found = index->hostGroupsByLowerParent.find(lowerParent);
    if (found == index->hostGroupsByLowerParent.end()) continue;
    for (const std::size_t place : found->second) {
      const std::string& id = groups[place].asMap().find("id")->asString();
      // The stored id itself, as the existence test compares it.
      if (!id.starts_with(lowerName) || id.find_first_not_of('_', lowerName.size()) != std::string::npos) continue;
      if (best.empty() || id.size() < best.size()) best = id;
    }
  }
  return best;
}

}  // namespace vdc::grouphandling
