#include "directoryconnector/vesk/id_set.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "common/value.h"

namespace vdc::vesk {

namespace {
constexpr std::size_t npos = static_cast<std::size_t>(-1);
}

IdSet::Builder::Builder() : bulk_(std::make_shared<Bulk>()) {}

void IdSet::Builder::add(std::string_view id) { bulk_->ids.push_back(bulk_->texts.keep(id)); }

// Uses up the builder: its array moves into the set, so a later add would go through a null
// pointer.
IdSet IdSet::Builder::build() && {
  auto& ids = bulk_->ids;
  std::sort(ids.begin(), ids.end());
  // Needs the sort before it, as unique drops only neighbouring repeats: b, a, b is sorted to a,
  // b, b and ends as a, b.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  ids.shrink_to_fit();
  IdSet set;
  set.size_ = ids.size();
  set.bulk_ = std::move(bulk_);
  return set;
}

IdSet::IdSet(std::initializer_list<std::string_view> ids) {
  Builder builder;
  for (std::string_view id : ids) builder.add(id);
  *this = std::move(builder).build();
}

IdSet::IdSet(IdSet&& other) noexcept
    : bulk_(std::move(other.bulk_)),
      erased_(std::exchange(other.erased_, {})),
      added_(std::exchange(other.added_, {})),
      size_(std::exchange(other.size_, 0)) {}

IdSet& IdSet::operator=(IdSet&& other) noexcept {
  bulk_ = std::move(other.bulk_);
  erased_ = std::exchange(other.erased_, {});
  added_ = std::exchange(other.added_, {});
  size_ = std::exchange(other.size_, 0);
  return *this;
}

std::size_t IdSet::bulkIndex(std::string_view id) const {
  if (!bulk_) return npos;
  const auto& ids = bulk_->ids;
  const auto at = std::lower_bound(ids.begin(), ids.end(), id);
  return at != ids.end() && *at == id ? static_cast<std::size_t>(at - ids.begin()) : npos;
}

// The caller must have checked that the id is not erased yet, or size_ would drop twice for it.
void IdSet::markErased(std::size_t at) {
  if (erased_.empty()) erased_.resize(bulkSize());
  erased_[at] = true;
  --size_;
}

bool IdSet::contains(std::string_view id) const {
  const std::size_t at = bulkIndex(id);
  if (at != npos) return !isErased(at);
  return added_.find(id) != added_.end();
}

bool IdSet::insert(std::string_view id) {
  const std::size_t at = bulkIndex(id);
  if (at != npos) {
    if (!isErased(at)) return false;
    erased_[at] = false;
  } else if (!added_.emplace(id).second) {
    return false;
  }
  ++size_;
  return true;
}

std::size_t IdSet::erase(std::string_view id) {
  const std::size_t at = bulkIndex(id);
  if (at != npos) {
    if (isErased(at)) return 0;
    markErased(at);
    return 1;
  }
  const auto found = added_.find(id);
  if (found == added_.end()) return 0;
  added_.erase(found);
  --size_;
  return 1;
}

IdSet::const_iterator IdSet::begin() const { return const_iterator(this, 0, added_.begin()); }

IdSet::const_iterator IdSet::end() const { return const_iterator(this, bulkSize(), added_.end()); }

// Skipping at once puts begin() on a live id, or level with end() when none is left.
IdSet::const_iterator::const_iterator(const IdSet* set, std::size_t bulkAt, Added::const_iterator added)
    : set_(set), bulkAt_(bulkAt), added_(added) {
  skipErased();
}

void IdSet::const_iterator::skipErased() {
  while (bulkAt_ < set_->bulkSize() && set_->isErased(bulkAt_)) ++bulkAt_;
}

// The two parts never hold the same id, so one of them is strictly first.
bool IdSet::const_iterator::bulkFirst() const {
  if (bulkAt_ >= set_->bulkSize()) return false;
  return added_ == set_->added_.end() || set_->bulk_->ids[bulkAt_] < std::string_view(*added_);
}

std::string_view IdSet::const_iterator::operator*() const {
  return bulkFirst() ? set_->bulk_->ids[bulkAt_] : std::string_view(*added_);
}

// With a, c, d in bulk, c erased and b added: leaving a skips c and stops at d, b comes next as
// the smaller, then d.
IdSet::const_iterator& IdSet::const_iterator::operator++() {
  if (bulkFirst()) {
    ++bulkAt_;
    skipErased();
  } else {
    ++added_;
  }
  return *this;
}


}  // namespace vdc::vesk
