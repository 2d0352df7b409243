#include "directoryconnector/grouphandling/naming.h"

#include "common/text.h"

namespace vdc::grouphandling {

const std::vector<std::pair<std::string, std::string>> ID_REPLACMENTS = {
    {"ö", "oe"},
    {"ä", "ae"},
    {"ü", "ue"},
};

std::string replaceUmlauts(std::string s) {
  for (const auto& [from, to] : ID_REPLACMENTS) s = text::replaceAll(std::move(s), from, to);
  return s;
}

}  // namespace vdc::grouphandling
