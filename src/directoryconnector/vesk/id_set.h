// A set of ids (texts), iterated in byte order.
//
// Compact because a run holds the ids of every host and every client of the
// server (100,000 and more): the ids read in bulk lie back to back in one
// sorted array that copies share, so a copy costs a bit per id, not a tree
// node and a string. Ids inserted later, which are few, live in a small
// ordinary set beside it.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_arena.h"

namespace vdc::vesk {

class IdSet {
  struct Bulk {
    TextArena texts;
    std::vector<std::string_view> ids;  // sorted, no repeats
  };
  using Added = std::set<std::string, std::less<>>;

 public:
  /// Collects ids in any order and with repeats; `build` sorts them once.
  class Builder {
   public:
    Builder();
    void add(std::string_view id);
    IdSet build() &&;

   private:
    std::shared_ptr<Bulk> bulk_;
  };

  /// Yields the ids in byte order: the bulk ids not erased merged with the
  /// added ones.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;
    using pointer = void;

    const_iterator() = default;
    std::string_view operator*() const;
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.bulkAt_ == b.bulkAt_ && a.added_ == b.added_;
    }

   private:
    friend class IdSet;
    const_iterator(const IdSet* set, std::size_t bulkAt, Added::const_iterator added);
    void skipErased();
    bool bulkFirst() const;

    const IdSet* set_ = nullptr;
    std::size_t bulkAt_ = 0;
    Added::const_iterator added_;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;

  IdSet() = default;
  IdSet(std::initializer_list<std::string_view> ids);
  IdSet(const IdSet&) = default;
  IdSet& operator=(const IdSet&) = default;
  // A set moved from is empty, its size included.
  IdSet(IdSet&& other) noexcept;
  IdSet& operator=(IdSet&& other) noexcept;

  bool contains(std::string_view id) const;
  std::size_t count(std::string_view id) const { return contains(id) ? 1 : 0; }
  /// Whether the id was new.
  bool insert(std::string_view id);
  /// How many were erased: 0 or 1.
  std::size_t erase(std::string_view id);
  /// Erases every id for which `pred` holds; returns how many.
  template <typename Pred>
  std::size_t eraseIf(Pred pred) {
    const std::size_t before = size_;
    for (std::size_t at = 0; at < bulkSize(); ++at)
      if (!isErased(at) && pred(bulk_->ids[at])) markErased(at);
    size_ -= std::erase_if(added_, [&](const std::string& id) { return pred(std::string_view(id)); });
    return before - size_;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const;
  const_iterator end() const;


 private:
  // Position of the id in the bulk array, or npos.
  std::size_t bulkIndex(std::string_view id) const;
  std::size_t bulkSize() const { return bulk_ ? bulk_->ids.size() : 0; }
  bool isErased(std::size_t at) const { return !erased_.empty() && erased_[at]; }
  void markErased(std::size_t at);

  std::shared_ptr<const Bulk> bulk_;
  std::vector<bool> erased_;  // empty until the first erasure of a bulk id
  Added added_;
  std::size_t size_ = 0;
};

}  // namespace vdc::vesk
