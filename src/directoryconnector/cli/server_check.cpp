/*
 * Runs two checks over a single vesk session, the root group before the version query, so a
 * missing root group fails before any version is logged.
 */
#include "directoryconnector/cli/server_check.h"

#include "common/failures.h"
#include "common/format.h"
#include "common/logging/logging.h"
#include "directoryconnector/vesk/queries.h"
#include "directoryconnector/vesk/session.h"

namespace vdc {

void checkConnectionToVesk(const settings::VeskConnection& connection, const std::string& rootGroup) {
  const auto session = vesk::getSession(connection);
  vesk::checkRootGroup(*session, rootGroup);
  const vesk::Action query = vesk::backendInfo();
  const Value info = vesk::getFromVesk(*session, query);
  // The map test short-circuits, so only a map is asked for the key; a null or list answer ends in
  // the same KeyFailure.
  if (!info.isMap() || !info.contains("veskVersion")) {
    throw KeyFailure(fmt::format("The answer of the vesk server to {} has no 'veskVersion'", quoteText(query.name())));
  }
  logger().info("Connected to vesk service v{0}", info["veskVersion"]);
}

}  // namespace vdc
