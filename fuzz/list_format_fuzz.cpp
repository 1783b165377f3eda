// The list-format parser of the Qt display on any format string: it never reads
// past the text, and what it returns stays within what the text can describe.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "display/qt/list_format.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "list format: %s\n", what);
  std::abort();
}

// The parser caps a number once it passes 100,000, after one more digit.
constexpr int kLargestNumber = 1'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view format(reinterpret_cast<const char*>(data), size);
  const auto columns = qtd::parse_list_format(format);

  std::size_t digit_runs = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const bool digit = format[i] >= '0' && format[i] <= '9';
    const bool after_digit = i > 0 && format[i - 1] >= '0' && format[i - 1] <= '9';
    if (digit && !after_digit) ++digit_runs;
  }
  if (columns.size() > digit_runs) fail("more columns than numbers in the text");

  std::size_t quoted = 0;
  for (const auto& c : columns) {
    if (c.width < 0 || c.width > kLargestNumber) fail("a width out of range");
    if (c.indent < 0 || c.indent > kLargestNumber) fail("an indent out of range");
    if (std::string_view("LRCD").find(c.align) == std::string_view::npos)
      fail("an unknown alignment");
    quoted += c.tip.size() + c.picture.size();
    const int limit = qtd::picture_width(c.picture);
    if (limit < 0 || limit > kLargestNumber) fail("a picture width out of range");
  }
  if (quoted > format.size()) fail("the texts taken are longer than the format");
  return 0;
}
