#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace workbook {

// A number as a spreadsheet's General format shows it in a wide cell: integers without a
// decimal point, otherwise rounded to 15 significant digits with trailing zeros dropped;
// scientific ("1.23456789012346E+20", "1E-05") below 1E-4 or from 1E+15 on. -0 is "0".
std::string formatGeneral(double value);
void appendGeneral(std::string& out, double value);

// A date/time serial as ISO text in the 1900 (or 1904) date system: "yyyy-mm-dd",
// "yyyy-mm-dd hh:mm:ss" when there is a time of day, "hh:mm:ss" for a time alone (serial
// in (0, 1)). Rounded to the second. The 1900 system counts two days the calendar lacks:
// serial 0 is "1900-01-00" and serial 60 is "1900-02-29". Values outside 0 .. 9999-12-31
// fall back to formatGeneral.
std::string formatDateSerial(double serial, bool date1904);

// The number a database's decimal text stands for ("-12.50", ".5", "1E+3"), when a cell can
// hold it exactly: at most 15 significant digits (what a spreadsheet keeps and shows; any such
// decimal reads back from its double unchanged, so the shortest form of the double is the
// text's value). Longer digit strings, codes with leading zeros ("0012"), blanks or anything
// else give none: they stay text.
std::optional<double> exactNumber(std::string_view text);

// The 1900-system serial of an ISO date ("2024-01-05") or date and time ("2024-01-05 13:04:59",
// "2024-01-05T13:04:59.25"), as formatDateSerial reads it back. `hasTime` tells whether a time
// of day other than midnight was given. None for other texts and for dates before 1900-01-01
// (a spreadsheet cannot hold them as dates).
std::optional<double> dateSerial(std::string_view text, bool* hasTime = nullptr);

// "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"; "#ERR<code>" otherwise.
std::string errorText(std::uint8_t code);

// True when a number format string denotes a date or time (d, m, y, h, s outside quotes,
// escapes and brackets, or an elapsed-time bracket such as [h]).
bool isDateFormat(const std::string& formatString);
// True for the built-in format numbers that are dates or times.
bool isBuiltInDateFormat(std::uint16_t formatIndex);

} // namespace workbook
