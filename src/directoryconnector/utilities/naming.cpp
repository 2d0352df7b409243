#include "directoryconnector/utilities/naming.h"

#include "common/text.h"

namespace vdc {

const std::vector<std::pair<std::string, std::string>> ID_REPLACMENTS = {
    {"ö", "oe"},
    {"ä", "ae"},
    {"ü", "ue"},
};

namespace text {

std::string replaceUmlauts(std::string s) {
  for (const auto& [from, to] : ID_REPLACMENTS) s = replaceAll(std::move(s), from, to);
  return s;
}

}  // namespace text
}  // namespace vdc
