// Ctrl-C for real, in a child process: the work runs where SIGINT reaches the
// program's own handler, so the request it leaves behind (which the program
// never takes back) ends with the child and cannot reach the next test.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace vdc::test {

/// How `work` ended in a forked child of the test, with the program's
/// interrupt handler installed: "Interrupted", "returned", or the failure's
/// text. Whatever the work shares with the test (a socket, a fixture's
/// server process) the child inherits; gtest assertions in `work` do not
/// reach the test, so the work says what it found by how it ends.
std::string endingInChild(const std::function<void()>& work);

/// Sends SIGINT to this process after `delay`, from a thread of its own,
/// as a Ctrl-C would while the process waits; joined on destruction.
std::jthread interruptAfter(std::chrono::milliseconds delay);

}  // namespace vdc::test
