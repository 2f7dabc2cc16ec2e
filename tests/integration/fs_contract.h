#pragma once
// The file system layer's contract, run against each system's implementation: the shared cases
// live in fs_contract_test.cpp, and each system's test file gives what differs (names, texts,
// permissions) and holds what only that system checks.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vorrin::platform::contract {

// The variable make_temp_dir takes its parent folder from, and its value for the folder `dir`.
extern const char* const kTempVariable;
std::string temp_variable_value(const std::string& dir);

// A UTF-8 path as std::filesystem takes it, and `name` in the folder `dir`.
std::filesystem::path native(const std::string& utf8);
std::string join(const std::string& dir, const std::string& name);

// What this system promises of a new temporary folder and of a file write_file() created;
// `create` runs where the system's default creation mask cannot hide the mode asked for.
void expect_private_dir(const std::string& dir);
void expect_result_file(const std::string& path);
void without_creation_mask(const std::function<void()>& create);

// make_temp_dir("p-")'s error text when the temp variable names the folder `missing`.
void expect_temp_dir_failure(const std::string& text, const std::string& missing);
// Paths in or beside `dir` that write_file() cannot write, each with the error text.
std::vector<std::pair<std::string, std::string>> write_failures(const std::string& dir);

}  // namespace vorrin::platform::contract
