// Many short texts kept back to back in large blocks: a long list of ids
// without an allocation (and its overhead) for each.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace vdc {

class TextArena {
 public:
  /// A copy of the text, valid as long as the arena (it never moves).
  std::string_view keep(std::string_view text);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace vdc
