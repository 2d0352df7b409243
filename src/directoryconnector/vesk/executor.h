// Sends action streams to the server, or prints them in a dry run.
#pragma once

#include <map>
#include <string>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::vesk {

void updateVesk(Session& session, Generator<Value> actions, bool writeChanges = false,
                bool exitOnError = false, bool dry_run = false);
void print_actions(Generator<Value>& actions);
/// The report line of one action, or its quoted form; counts it in `count`.
std::string action_to_text(const Value& action, std::map<std::string, int>& count);

}  // namespace vdc::vesk
