#include "common/failures.h"

#include "common/format.h"

namespace vdc {

std::string describeFailure(const std::exception& e) {
  // A message may quote what the directory or the server sent: it stays one line.
  if (const auto* f = dynamic_cast<const Failure*>(&e)) return std::string(f->kind()) + ": " + escapeControls(f->what());
  if (dynamic_cast<const Interrupted*>(&e)) return "Interrupted";
  return "Exception: " + escapeControls(e.what());
}

}  // namespace vdc
