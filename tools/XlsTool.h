#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace xlstool {

// Exit statuses.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1; // the command could not be done (file, data)
constexpr int ExitUsage = 2;  // the command line is wrong

// Runs one command line (without the program name). Output goes to `out`, messages to `err`;
// `in` is the CSV input of "write" when no file is named.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

std::string helpText();

} // namespace xlstool
