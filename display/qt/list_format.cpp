#include "display/qt/list_format.h"

#include <cctype>

namespace qtd {

namespace {

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

int read_number(std::string_view s, std::size_t& i) {
  int n = 0;
  while (i < s.size() && is_digit(s[i])) {
    if (n < 100000) n = n * 10 + (s[i] - '0');
    ++i;
  }
  return n;
}

// A quoted argument: 'text', where '' stands for one apostrophe.
std::string read_quoted(std::string_view s, std::size_t& i) {
  std::string out;
  if (i >= s.size() || s[i] != '\'') return out;
  ++i;
  while (i < s.size()) {
    if (s[i] == '\'') {
      if (i + 1 < s.size() && s[i + 1] == '\'') {
        out.push_back('\'');
        i += 2;
        continue;
      }
      ++i;
      break;
    }
    out.push_back(s[i++]);
  }
  return out;
}

}  // namespace

std::vector<ListColumn> parse_list_format(std::string_view s) {
  std::vector<ListColumn> columns;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!is_digit(s[i])) {
      ++i;  // nothing a column can start with; skip it
      continue;
    }
    ListColumn c;
    c.width = read_number(s, i);
    if (i < s.size() && std::string_view("LRCD").find(s[i]) != std::string_view::npos) {
      c.align = s[i++];
      if (i < s.size() && s[i] == '(') {
        ++i;
        c.indent = read_number(s, i);
        while (i < s.size() && s[i] != ')') ++i;
        if (i < s.size()) ++i;
      }
    }
    // Flags up to the next column, which starts with a digit outside any argument.
    while (i < s.size() && !is_digit(s[i])) {
      const char f = s[i++];
      switch (f) {
        case '*':
          c.colours = true;
          break;
        case 'I':
          c.icon = true;
          break;
        case 'T':
          c.tree = true;
          break;
        case '|':
          c.right_line = true;
          break;
        case 'M':
          c.resizable = true;
          break;
        case 'Q':
          c.tip = read_quoted(s, i);
          break;
        case '~':
          read_quoted(s, i);
          break;   // a heading, which these lists do not show
        case '(':  // the argument of a flag this display does not use
          while (i < s.size() && s[i] != ')') ++i;
          if (i < s.size()) ++i;
          break;
        case '@': {
          const std::size_t end = s.find('@', i);
          c.picture = std::string(s.substr(i, end == std::string_view::npos ? end : end - i));
          i = end == std::string_view::npos ? s.size() : end + 1;
          break;
        }
        default:
          break;
      }
    }
    columns.push_back(std::move(c));
  }
  return columns;
}

int picture_width(std::string_view picture) {
  if (picture.empty() || (picture[0] != 's' && picture[0] != 'S')) return 0;
  std::size_t i = 1;
  return read_number(picture, i);
}

}  // namespace qtd
