// Plain text tables for the listing commands: a header row and columns padded to
// their widest cell, so a person can read them and `cut`/`awk` can split them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace admin {

class Table {
 public:
  explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  void print(std::ostream& out) const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace admin
