#pragma once
// The process layer's contract, run against each system's implementation: the shared cases live
// in process_contract_test.cpp, and each system's test file says how its children do the job
// (a /bin/sh script on Linux, tests/test_child on Windows) and what it alone checks.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/scope.h"

namespace vorrin::platform::contract {

// A program and its arguments.
struct Child {
  std::string program;
  std::vector<std::string> args;
};

// A child and everything it writes; "{pid}" in `output` stands for its process id.
struct Writes {
  Child child;
  std::string output;
};

// Writes to its output and its error stream in turn.
Writes joined_output();
// Reads its standard input to the end and says what it found there.
Writes standard_input();

// Reports the arguments it was given; `reported` reads that report from its output, and
// `expected_report` is the report for `args`.
Child reporting(const std::vector<std::string>& args);
std::vector<std::string> reported(const std::string& output);
std::vector<std::string> expected_report(const std::vector<std::string>& args);
// Arguments that this system's command line or shell could mangle.
std::vector<std::string> awkward_arguments();

// Writes `greeting()` and then nothing until it is terminated.
Child silent();
std::string greeting();
// Writes "ready\n", waits for `path` to exist, writes "late\n", then waits to be terminated.
Child awaiting(const std::string& path);
// Writes lines until a write fails, then exits with status 3 (unless a signal ends it first).
Child flooding();
// Exits at once with status 7.
Child exiting();
// Creates the file `path`.
Child touching(const std::string& path);

// After wait_exit(): the child has ended and is no longer a process of this one's (POSIX), or
// it ended with `status` (Windows: terminate() gives 1).
void expect_ended(const ChildProcess& child, unsigned status);
// A read after close_output().
void expect_read_after_close(ChildProcess& child);

// Programs that do not start, each with the error text, set up in `dir`.
std::vector<std::pair<std::string, std::string>> refused_starts(const std::string& dir);
// A program that does not exist, in a folder that does not exist either.
std::string missing_program();

// Everything the child writes, up to the end of its output, read a few bytes at a time.
std::string read_all(ChildProcess& child);
// Reads until `text` has come, so the test knows the child is past that point.
void read_through(ChildProcess& child, const std::string& text);
// Starts `child` bound to `bind`, failing the test when it does not start.
std::unique_ptr<ChildProcess> start(const Child& child, const support::ScopePtr& bind);

class ProcessTest : public ::testing::Test {
 protected:
  support::ScopePtr root_ = support::Scope::make_root();
  support::ScopePtr bind_ = root_->make_child();
};

}  // namespace vorrin::platform::contract
