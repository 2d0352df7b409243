// Sends action streams to the server, or prints them in a dry run.
#pragma once

#include <map>
#include <ostream>
#include <string>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::vesk {

/// Pulls the stream one action at a time, skipping nulls; numbers each action
/// from 1 and, with writeChanges, sends it before pulling the next. In a dry
/// run only the report is printed on standard output.
void updateVesk(Session& session, Generator<Value> actions, bool writeChanges = false,
                bool exitOnError = false, bool dry_run = false);
/// The dry-run report of a stream on standard output.
void print_actions(Generator<Value>& actions);
/// The same report written to `out`.
void print_actions(Generator<Value>& actions, std::ostream& out);
/// The report line of one action, or its quoted form; counts it in `count`.
std::string action_to_text(const Value& action, std::map<std::string, int>& count);

}  // namespace vdc::vesk
