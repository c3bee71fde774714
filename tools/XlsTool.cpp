/*
 * Runs one command line against Excel workbooks: printing sheets as CSV, replacing codes in place,
 * or building a workbook from CSV. The entry point picks the command and passes it the remaining
 * arguments, which are split into options and positionals before the workbook library is called.
 * Commands report trouble by throwing; the entry point alone turns exceptions into a message and
 * an exit status. Console input and output go through the streams the caller hands in, and the
 * environment's password arrives the same way.
 */
#include "XlsTool.h"

#include "Csv.h"

#include "workbook/CodeRewrite.h"
#include "workbook/Workbook.h"
#include "workbook/WorkbookWriter.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace xlstool {

namespace {

// Marks a mistake in the command line, as opposed to a command that failed. It ends in ExitUsage
// and a pointer to the help, while other exceptions end in ExitFailed.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Accepts plain digits only, so signs and spaces are refused, while "007" gives 7. Malformed text
// leaves value untouched; "0" stores 0 but still returns false.
bool parsePositive(const std::string& text, std::uint32_t& value)
{
    // Nine digits reach at most 999,999,999, which fits 32 bits, so stoul cannot overflow and the
    // cast loses nothing.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = static_cast<std::uint32_t>(std::stoul(text));
    return value > 0;
}

// Options of the form "--name VALUE" or "--name=VALUE"; everything else is positional.
struct Arguments {
    std::vector<std::string> positional;
    // Kept in command-line order with repeats, which is what lets value() pick the last one given.
    std::vector<std::pair<std::string, std::string>> options;

    // Names in withValue and flags are given without the leading dashes. An option found in
    // neither list throws UsageError, so a mistyped option stops the command before it does any
    // work.
    Arguments(const std::vector<std::string>& args, const std::vector<std::string>& withValue,
              const std::vector<std::string>& flags)
    {
        bool onlyPositional = false;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            // A single dash does not make an option: "-" and "-x" are positional. After a bare
            // "--" everything is, so a file whose name starts with two dashes can still be given.
            if (onlyPositional || a.size() < 2 || a.compare(0, 2, "--") != 0) {
                positional.push_back(a);
                continue;
            }
            if (a == "--") {
                onlyPositional = true;
                continue;
            }
            std::string name = a.substr(2), value;
            // Only the first equals sign splits, so "--column=a=b" gives the name "column" and the
            // value "a=b".
            std::size_t eq = name.find('=');
            bool inlineValue = eq != std::string::npos;
            if (inlineValue) {
                value = name.substr(eq + 1);
                name.resize(eq);
            }
            if (std::find(withValue.begin(), withValue.end(), name) != withValue.end()) {
                if (!inlineValue) {
                    if (i + 1 >= args.size())
                        throw UsageError("--" + name + " needs a value");
                    // The next argument is taken as it stands, even when it starts with "--".
                    // Moving i past it keeps it from being read again as an option or a
                    // positional.
                    value = args[++i];
                }
            } else if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
                if (inlineValue)
                    throw UsageError("--" + name + " takes no value");
            } else {
                throw UsageError("unknown option --" + name);
            }
            options.emplace_back(name, value);
        }
    }

    bool has(const std::string& name) const
    {
        for (const auto& o : options)
            if (o.first == name)
                return true;
        return false;
    }
    // The last of several equal options wins. The fallback serves only when the option is absent:
    // "--sheet=" gives an empty text, not the fallback.
    std::string value(const std::string& name, const std::string& fallback) const
    {
        std::string v = fallback;
        for (const auto& o : options)
            if (o.first == name)
                v = o.second;
        return v;
    }
};

void printSheet(const workbook::Workbook& book, const workbook::Sheet& sheet, std::ostream& out)
{
    // The sheet from A1 to the last row and column holding text, every line equally wide, so a
    // cell's place in the output is its address.
    std::int64_t lastRow = -1, lastCol = -1;
    // Cells with an empty text do not widen the output. If no cell holds text, both bounds stay -1
    // and nothing is printed, which is why they are signed.
    for (const workbook::Cell& cell : sheet.cells) {
        if (cell.kind == workbook::CellKind::Empty || book.text(cell).empty())
            continue;
        lastRow = std::max<std::int64_t>(lastRow, cell.row);
        lastCol = std::max<std::int64_t>(lastCol, cell.col);
    }
    std::string line;
    auto cell = sheet.cells.begin();
    for (std::int64_t row = 0; row <= lastRow; ++row) {
        line.clear();
        for (std::int64_t col = 0; col <= lastCol; ++col) {
            if (col > 0)
                line.push_back(',');
            // Passes over cells that lie before the current place, such as empty ones to the right
            // of lastCol in the row above. The iterator never moves back.
            while (cell != sheet.cells.end() && (cell->row < row || (cell->row == row && cell->col < col)))
                ++cell;
            if (cell != sheet.cells.end() && cell->row == row && cell->col == col)
                appendCsvField(line, book.text(*cell));
        }
        line.push_back('\n');
        out << line;
    }
}

// The workbook's password: the first line of standard input with --password-stdin, else
// XLSTOOL_PASSWORD; empty when neither gives one.
std::string passwordFor(const Arguments& a, std::istream& in, const Environment& environment)
{
    // Without the option standard input is left unread, and an empty password simply means that
    // none was given.
    if (!a.has("password-stdin"))
        return environment.password;
    std::string line;
    std::getline(in, line);
    // getline removes only the \n, so a line ended with \r\n would otherwise carry a stray \r into
    // the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Having asked for standard input, the user gets an error for an empty line; the environment's
    // password does not step in silently.
    if (line.empty())
        throw UsageError("--password-stdin: the first line of standard input holds no password");
    return line;
}

// Reads a workbook with its password, telling a user who gave none how to give one.
workbook::Workbook readProtected(const std::string& path, const std::string& password)
{
    try {
        return workbook::readWorkbookFile(path, password);
    } catch (const workbook::WorkbookError& e) {
        // Only a missing password gets the added hint. Every other error goes on unchanged, and
        // the new one keeps the kind and subject of the old.
        if (e.kind() != workbook::WorkbookError::Kind::PasswordNeeded)
            throw;
        throw workbook::WorkbookError(e.kind(), e.subject(),
                                      std::string(e.what()) + " Give it in the environment variable " + PasswordVariable
                                          + " or on the first line of standard input with " + "--password-stdin.");
    }
}

int commandCsv(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
               const Environment& environment)
{
    Arguments a(args, {}, {"password-stdin"});
    if (a.positional.empty() || a.positional.size() > 2)
        throw UsageError("csv takes a file and, optionally, a sheet position");
    // 0 stands for every sheet. It cannot clash with a given position, because parsePositive
    // refuses 0.
    std::uint32_t position = 0;
    if (a.positional.size() == 2 && !parsePositive(a.positional[1], position))
        throw UsageError("the sheet position must be a number from 1 (got \"" + a.positional[1] + "\")");

    const std::string& path = a.positional[0];
    workbook::Workbook book = readProtected(path, passwordFor(a, in, environment));
    // The notes go to the error stream, so that standard output carries nothing but the sheets
    // even when it is redirected to a file.
    for (const workbook::SkippedSheet& s : book.skippedSheets)
        err << "xlstool: note: the sheet \"" << s.name << "\" of \"" << path << "\" was left out: " << s.reason
            << ".\n";
    if (position != 0) {
        // Checked before anything is printed, and it keeps the index position - 1 below within the
        // list.
        if (position > book.sheets.size())
            throw workbook::WorkbookError(workbook::WorkbookError::Kind::NoSuchSheet,
                                          "\"" + path + "\" has " + std::to_string(book.sheets.size())
                                              + " sheet(s); there is no sheet " + std::to_string(position) + ".");
        printSheet(book, book.sheets[position - 1], out);
        return ExitOk;
    }
    for (std::size_t i = 0; i < book.sheets.size(); ++i) {
        out << "=== Sheet " << (i + 1) << ": " << book.sheets[i].name << " ===\n";
        printSheet(book, book.sheets[i], out);
    }
    return ExitOk;
}

// The heading of the code column and the label of the backup's name when none is given:
// the same as the window's, so the tool does the window's rewrite.
const char* const DefaultCodeHeading = "单位编码";
const char* const BackupLabel = "替换前";

// Collects the whole request first, so a malformed pair or a clash of options throws before
// rewriteWorkbook is called. That single call does the work, and the rest only reports its result.
int commandRewrite(const std::vector<std::string>& args, std::ostream& out)
{
    Arguments a(args, {"column", "sheet", "backup"}, {"no-backup"});
    if (a.positional.empty())
        throw UsageError("rewrite takes a file and OLD=NEW pairs");
    if (a.has("backup") && a.has("no-backup"))
        throw UsageError("--backup and --no-backup exclude each other");
    workbook::RewriteRequest request;
    request.path = a.positional[0];
    for (std::size_t i = 1; i < a.positional.size(); ++i) {
        const std::string& p = a.positional[i];
        std::size_t eq = p.find('=');
        // Exactly one equals sign with text on both sides: "12=34" passes, while "=34", "12=" and
        // "1=2=3" are refused. Whether the codes are numbers is not checked here.
        if (eq == std::string::npos || eq == 0 || eq + 1 == p.size() || p.find('=', eq + 1) != std::string::npos)
            throw UsageError("\"" + p + "\" is no OLD=NEW pair");
        request.replacements.push_back({p.substr(0, eq), p.substr(eq + 1)});
    }
    request.heading = a.value("column", DefaultCodeHeading);
    request.sheet = a.value("sheet", "");
    // With --no-backup the request's backupPath is left unset. Otherwise it is the path given, or
    // one derived from the workbook's own path and the label.
    if (!a.has("no-backup"))
        request.backupPath = a.value("backup", workbook::backupPathBeside(request.path, BackupLabel));

    const workbook::RewriteResult result = workbook::rewriteWorkbook(request);
    const auto& pairs = request.replacements;
    // Each old code with the code it finally became (the end of its chain).
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // The result's lists are read with the index of the pair, so request.replacements must
        // keep its order between the call and this report.
        const std::uint64_t n = result.changedPerReplacement[i];
        out << pairs[i].oldCode << " -> " << result.finalCodes[i] << ": ";
        if (result.doesNothing[i])
            out << "nothing to do (the new code equals the old one)\n";
        else
            out << n << " cell(s)" << (n == 0 ? " (matched no cell)" : "") << "\n";
    }
    if (!result.fileWritten) {
        out << "Nothing matched; \"" << request.path << "\" is unchanged.\n";
        return ExitOk;
    }
    out << result.cellsChanged << " cell(s) changed in \"" << request.path << "\" (sheet " << result.sheet << ").\n";
    if (!result.backupPath.empty())
        out << "The previous workbook is kept as \"" << result.backupPath << "\".\n";
    return ExitOk;
}

// Feeds CSV records to the writer one at a time, giving record r, field c to row r, column c. The
// workbook is saved only once the input has been read to its end, so a CSV error or a refused cell
// leaves the loop before save() is reached.
int commandWrite(const std::vector<std::string>& args, std::istream& in, std::ostream& out)
{
    Arguments a(args, {"sheet", "prefix-from"}, {"prefix"});
    if (a.positional.empty() || a.positional.size() > 2)
        throw UsageError("write takes the workbook to write and, optionally, the CSV file to read");
    // The first row to get the prefix; 0 means no row does. --prefix amounts to starting at row 1,
    // and when --prefix-from is given as well, its number replaces that 1.
    std::uint32_t prefixFrom = 0;
    if (a.has("prefix"))
        prefixFrom = 1;
    if (a.has("prefix-from") && !parsePositive(a.value("prefix-from", ""), prefixFrom))
        throw UsageError("--prefix-from needs a row number from 1");

    std::ifstream file;
    // Points to standard input or to the opened file. The error message after the loop compares
    // this pointer with &file to tell which of the two failed.
    std::istream* source = &in;
    if (a.positional.size() == 2) {
        file.open(std::filesystem::u8path(a.positional[1]), std::ios::binary); // UTF-8 names on Windows too
        if (!file)
            throw std::runtime_error("cannot read the CSV file \"" + a.positional[1] + "\"");
        source = &file;
    }

    workbook::WorkbookWriterOptions options;
    // The writer's own default name doubles as the fallback, so it is not spelled out a second
    // time here.
    options.sheetName = a.value("sheet", options.sheetName);
    workbook::WorkbookWriter writer(a.positional[0], options);
    CsvReader csv(*source);
    std::vector<std::string> fields;
    std::uint32_t row = 0;
    // Counts records, not lines of text: a quoted field may hold line breaks. That is why the
    // error below names csv.line() and not row.
    while (csv.next(fields)) {
        ++row;
        const bool prefixed = prefixFrom != 0 && row >= prefixFrom;
        for (std::size_t col = 0; col < fields.size(); ++col) {
            try {
                writer.setCell(row, static_cast<std::uint32_t>(col + 1), fields[col],
                               prefixed ? workbook::TextPrefix::Quote : workbook::TextPrefix::None);
            } catch (const workbook::WorkbookError& e) {
                // Adds the place in the CSV to the writer's message and keeps the kind of the
                // error. The line is the one on which the record started.
                throw workbook::WorkbookError(e.kind(), "CSV line " + std::to_string(csv.line()) + ": " + e.what());
            }
        }
    }
    // A source that fails part way must not leave a workbook of what was read before it.
    if (source->bad())
        throw std::runtime_error(source == &file ? "reading the CSV file \"" + a.positional[1] + "\" failed"
                                                 : std::string("reading standard input failed"));
    writer.save();
    // The count covers the CSV's records, blank lines included, but not the copies of the first
    // two rows on further sheets. Those sheets do appear in the list of names.
    out << "Wrote " << row << " row(s) to \"" << a.positional[0] << "\" (sheet";
    out << (writer.sheetNames().size() > 1 ? "s" : "");
    for (std::size_t i = 0; i < writer.sheetNames().size(); ++i)
        out << (i ? ", " : " ") << writer.sheetNames()[i];
    out << ").\n";
    return ExitOk;
}

} // namespace

// Option names and defaults such as Sheet1 and 单位编码 are written out by hand here, so a change to a
// command's option lists or to the default heading has to be repeated in this text.
std::string helpText()
{
    // The HELP delimiter is needed: the text contains a closing parenthesis followed by a quote,
    // after 替换前, which would end a raw string without one.
    return R"HELP(Usage: xlstool COMMAND ...

Reads, rewrites and writes Excel workbooks: .xls (Excel 97-2003) and .xlsx (Excel 2007 and
later), told apart by their content.

  xlstool csv FILE [POSITION] [--password-stdin]
      Prints the sheets of FILE as CSV in UTF-8. Without POSITION every sheet is printed,
      each after a line "=== Sheet N: NAME ===". With POSITION (from 1, in tab order) only
      that sheet is printed, as plain CSV. Each sheet runs from cell A1 to its last row and
      column holding text, every line with the same number of fields, so the field at line
      r, place c is the cell at row r, column c. Cells read as text: numbers as the General
      format shows them, dates as yyyy-mm-dd (hh:mm:ss), TRUE/FALSE, errors as #N/A etc.
      A workbook protected with a password opens with the password in the environment
      variable XLSTOOL_PASSWORD or, with --password-stdin, on the first line of standard
      input (both in UTF-8). There is no option that takes the password itself: other
      users of the machine can read a command line. The decrypted workbook is never
      written to disk.

  xlstool rewrite FILE [--column HEADING] [--sheet NAME] [--backup PATH | --no-backup] OLD=NEW ...
      Rewrites the code column of the first sheet (or of sheet NAME) in place, as the
      program's rewrite does: the column whose heading is HEADING (default 单位编码). Every
      pair is checked first (a code that is empty or not a number changes nothing). Codes
      are compared as exact decimal numbers, any number of digits (0012 equals 12). The
      pairs mean the same in any order: each OLD becomes the end of its chain (A=B B=C turns
      both A and B into C); a pair whose NEW equals its OLD does nothing. Two pairs for one
      OLD, or pairs that lead back to where they start (A=B B=A, or longer), are refused,
      naming them, and nothing changes. A number cell matches when it holds OLD and takes
      the final code as a number; a text cell of digits matches when its digits denote OLD
      and takes the final code as written, zeros kept. A number cell cannot take a code with
      more digits than it holds exactly (17 and more); such a rewrite changes nothing. The
      file is replaced once, whole or not at all; the previous workbook is kept as FILE's
      name with "(替换前)" before the extension (or PATH), replacing an earlier one. Prints,
      for each pair, OLD, the code it became and how many cells held it.
      In an .xlsx only the changed cells' values differ in the sheet (new texts are added to
      the shared strings); every other part of the file is kept byte for byte, except that a
      workbook with formulas is marked to be calculated again when Excel opens it. A
      workbook protected with a password is not rewritten (remove the password first).

  xlstool write OUT [CSV] [--sheet NAME] [--prefix | --prefix-from ROW]
      Writes the CSV file (or standard input) as a new workbook OUT: .xlsx when OUT ends in
      .xlsx, otherwise .xls. Row r, field c of the CSV becomes the text cell at row r,
      column c of sheet NAME (default Sheet1). --prefix gives every cell the text prefix
      (an apostrophe typed before the value: it stays text, "0012" keeps its zeros);
      --prefix-from ROW gives it to rows ROW and below. Empty fields leave cells empty,
      or with the prefix hold an empty text. Rows past the sheet's limit (65,536 in .xls,
      1,048,576 in .xlsx) continue on sheets "NAME (2)", "NAME (3)", ..., each starting
      with copies of rows 1 and 2. An existing OUT is replaced only once the new file is
      complete.

  xlstool --help
      Shows this text.

Errors go to standard error. Exit status: 0 done, 1 the command failed (the message says
why), 2 the command line is wrong.
)HELP";
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
        const Environment& environment)
{
    // With no command the help goes to the error stream with ExitUsage. Help that was asked for
    // goes to standard output and counts as success.
    if (args.empty()) {
        err << helpText();
        return ExitUsage;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        out << helpText();
        return ExitOk;
    }
    std::vector<std::string> rest(args.begin() + 1, args.end());
    try {
        // Looked for before the command starts, so "xlstool write --help" shows the text and
        // creates no workbook.
        for (const std::string& a : rest)
            if (a == "--help" || a == "-h") {
                out << helpText();
                return ExitOk;
            }
        if (command == "csv")
            return commandCsv(rest, in, out, err, environment);
        if (command == "rewrite")
            return commandRewrite(rest, out);
        if (command == "write")
            return commandWrite(rest, in, out);
        // Thrown inside the try block, so an unknown command is reported the same way as a wrong
        // option. The handler for UsageError must stay first, since the one for std::exception
        // would catch it too.
        throw UsageError("unknown command \"" + command + "\"");
    } catch (const UsageError& e) {
        err << "xlstool: " << e.what() << "\nTry \"xlstool --help\".\n";
        return ExitUsage;
    } catch (const std::exception& e) {
        // Sends out what the command had already printed before the message is written, so the two
        // appear in the right order when both streams end up in one place.
        out.flush();
        err << "xlstool: " << e.what() << "\n";
        return ExitFailed;
    }
}

} // namespace xlstool
