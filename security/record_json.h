// The store's records as JSON objects, members in a fixed order: one spelling for an
// export's text and for the configuration a client hands its server to import. A rule
// is written differently by the two (an export names its subject and rights as
// text), so it has no writer here.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "security/records.h"

namespace sec::record_json {

using Json = nlohmann::ordered_json;

Json write(const Application& a);
Json write(const Group& g);
Json write(const UserRecord& r);
Json write(const ProcedureSecurity& p);
Json write(const ControlRule& c);
Json write(const AuditEntry& e);
Json write(const OptionAlias& a);
Json write(const AccessRequest& r);
inline Json write(const std::string& code) { return code; }

template <typename T, typename Writer>
Json write_all(const std::vector<T>& items, Writer write_one) {
  Json list = Json::array();
  for (const T& item : items) list.push_back(write_one(item));
  return list;
}

template <typename T>
Json write_all(const std::vector<T>& items) {
  return write_all(items, [](const T& item) { return write(item); });
}

}  // namespace sec::record_json
