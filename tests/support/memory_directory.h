// A directory in memory, for the logic that a real slapd adds nothing to: the
// group handlers' searches and the deletion mode. It answers as slapd does
// where that logic looks (subtree scope, the order entries were added in,
// references from referral objects, "noSuchObject" for a missing base,
// result codes of refused deletions), and records what it was asked.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/value.h"
#include "directoryconnector/ldap/directory.h"

namespace vdc::test {

class MemoryDirectory : public ldap::Directory {
 public:
  /// One search as it was asked for.
  struct Search {
    std::string base;
    std::string filter;
    std::int64_t pageSize;  // 0: the plain search
  };

  MemoryDirectory() = default;
  /// The entries of an LDIF text (records of "dn:" and "name: value" or
  /// "name:: base64" lines, folded lines, comments), in its order.
  explicit MemoryDirectory(const std::string& ldif);

  /// Adds an entry; `attributes` maps names to a text or a list of texts. An
  /// entry of objectClass "referral" stands for its `ref` URLs: a paged
  /// search below it hands on a reference instead, as slapd does.
  void add(const std::string& dn, const Value& attributes);
  bool contains(const std::string& dn) const;

  /// Filters: (&...), (|...), (!...), (name=value) with RFC 4515 escapes and
  /// (name=*); names and values compared ignoring ASCII case.
  Generator<ldap::SearchEntry> search(std::string base, std::string filter,
                                      std::set<std::string> attributes) override;
  Generator<ldap::SearchEntry> pagedSearch(std::string base, std::string filter, std::set<std::string> attributes,
                                           std::int64_t pageSize) override;
  /// Refuses an entry with entries below it (66 notAllowedOnNonLeaf), a
  /// missing one (32 noSuchObject) and one named in refuseDeletion (50
  /// insufficientAccessRights).
  ldap::OperationResult deleteEntry(const std::string& dn) override;

  std::set<std::string> refuseDeletion;
  /// Every search in the order asked, and every deletion sent.
  std::vector<Search> searches;
  std::vector<std::string> deleted;

 private:
  struct Entry {
    std::string dn;
    Value attributes;  // name -> list of texts
  };
  /// The results of a subtree search, checked and selected as slapd does.
  std::vector<ldap::SearchEntry> results(const std::string& base, const std::string& filter,
                                         const std::set<std::string>& attributes, bool withReferences) const;

  std::vector<Entry> entries_;
};

}  // namespace vdc::test
