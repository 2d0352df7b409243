#include "directoryconnector/grouphandling/group_cache.h"

#include "common/text.h"

namespace vdc::grouphandling {

namespace {

// The lower-cased parent and the name without its collision suffixes: every
// group that may be a unit's group below that parent shares it.
std::string stemKey(const std::string& parent, const std::string& name) {
  const std::size_t end = name.find_last_not_of('_');
  return text::lower(parent) + '\n' + name.substr(0, end == std::string::npos ? 0 : end + 1);
}

}  // namespace

void GroupCache::Index::add(const vesk::GroupRecord& definition, std::size_t place) {
  if (!definition.id.isString()) return;
  byId.try_emplace(definition.id.asString(), place);
  // A host group without a parent never answers the parent test.
  if (definition.isHostGroup() && !definition.parentGroupId.isNull()) {
    hostGroupByLowerId.try_emplace(text::lower(definition.id.asString()), place);
    if (definition.parentGroupId.isString())
      hostGroupsByParentAndStem[stemKey(definition.parentGroupId.asString(), definition.id.asString())].push_back(
          place);
  }
}

void GroupCache::Index::clear() {
  byId.clear();
  hostGroupByLowerId.clear();
  hostGroupsByParentAndStem.clear();
}

void GroupCache::replace(Value groups) {
  const bool sameList = groups.isList() && list_.isList() && groups.listPtr() == list_.listPtr() &&
                        groups.asList().size() == serverCount_;
  added_.clear();
  if (sameList) {
    records_.resize(serverCount_);
    return;
  }
  list_ = std::move(groups);
  server_.clear();
  records_.clear();
  serverCount_ = list_.isList() ? list_.asList().size() : 0;
  records_.reserve(serverCount_);
  for (std::size_t i = 0; i < serverCount_; ++i) {
    records_.push_back(vesk::GroupRecord::fromServer(list_.asList()[i]));
    server_.add(records_.back(), i);
  }
}

void GroupCache::add(const vesk::GroupRecord& definition) {
  added_.add(definition, records_.size());
  list_.mutableList().push_back(definition.value());
  records_.push_back(definition);
}

const vesk::GroupRecord* GroupCache::find(const Value& id) const {
  // An answer that is no list fails here, as the read of a list does.
  static_cast<void>(list_.asList());
  if (!id.isString()) {
    // Ids of another kind are rare enough to be looked for the long way.
    for (const vesk::GroupRecord& group : records_)
      if (group.id == id) return &group;
    return nullptr;
  }
  for (const Index* index : {&server_, &added_}) {
    if (const auto found = index->byId.find(id.asString()); found != index->byId.end()) return &records_[found->second];
  }
  return nullptr;
}

const Value* GroupCache::parentOf(const std::string& lowerId) const {
  static_cast<void>(list_.asList());
  for (const Index* index : {&server_, &added_}) {
    const auto found = index->hostGroupByLowerId.find(lowerId);
    if (found != index->hostGroupByLowerId.end()) return &records_[found->second].parentGroupId;
  }
  return nullptr;
}

}  // namespace vdc::grouphandling

namespace vdc::grouphandling {

std::string GroupCache::childNamed(const std::string& lowerName, const std::string& parent) const {
  static_cast<void>(list_.asList());  // an answer that is no list fails here, as everywhere
  const std::string key = stemKey(parent, lowerName);
  std::string best;
  for (const Index* index : {&server_, &added_}) {
    const auto found = index->hostGroupsByParentAndStem.find(key);
    if (found == index->hostGroupsByParentAndStem.end()) continue;
    for (const std::size_t place : found->second) {
      const std::string& id = records_[place].id.asString();
      // The stored id itself, as the existence test compares it.
      if (!id.starts_with(lowerName) || id.find_first_not_of('_', lowerName.size()) != std::string::npos) continue;
      if (best.empty() || id.size() < best.size()) best = id;
    }
  }
  return best;
}

}  // namespace vdc::grouphandling
