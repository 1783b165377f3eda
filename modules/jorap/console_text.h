// Texts the console writes: CSV cells a spreadsheet takes as data and never runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Jorap {

// One CSV cell, quoted when it must be. A cell that starts with '=', '+', '-', '@'
// (or a tab or carriage return, which some spreadsheets skip before looking) gets a
// leading apostrophe, so it is shown as the text it is and never run as a formula:
// names typed at sign-in reach the audit trail as they were typed.
std::string csv_cell(std::string_view text);
// A whole line: the cells joined by commas, ended with CRLF as RFC 4180 writes it.
std::string csv_line(const std::vector<std::string>& cells);

}  // namespace Jorap
