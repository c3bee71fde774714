#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace xlstool {

// Exit statuses.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1; // the command could not be done (file, data)
constexpr int ExitUsage = 2;  // the command line is wrong

// The password of a protected workbook comes from the environment or standard input, never
// from the command line, which every user of the machine can read (ps).
constexpr const char* PasswordVariable = "XLSTOOL_PASSWORD";

struct Environment {
    std::string password; // XLSTOOL_PASSWORD in UTF-8; empty when unset or empty
};

// Runs one command line (without the program name). Output goes to `out`, messages to `err`;
// `in` is the CSV input of "write" when no file is named, or the password's line with
// --password-stdin.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
        const Environment& environment = {});

std::string helpText();

} // namespace xlstool
