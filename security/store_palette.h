// The keyboard palette's data: each user's pinned and recent options, and the words
// administrators give options.
#pragma once

#include "security/store_core.h"

namespace sec::core {

class PaletteData {
 public:
  explicit PaletteData(StoreCore& core) : core_(core) {}

  OptionMarks option_marks(std::string_view user, std::string_view application);
  void note_recent_option(std::string_view user, std::string_view application,
                          std::string_view procedure);
  void set_favourite_option(std::string_view user, std::string_view application,
                            std::string_view procedure, bool favourite);
  void set_option_alias(const OptionAlias& alias, const Actor& actor);
  bool remove_option_alias(std::string_view application, std::string_view procedure,
                           const Actor& actor);
  std::vector<OptionAlias> list_option_aliases(std::string_view application);
  void set_show_refused(std::string_view application, bool show, const Actor& actor);
  bool shows_refused(std::string_view application);
  AccessRequest request_access(std::string_view user, std::string_view application,
                               std::string_view procedure, const Actor& actor);
  std::vector<AccessRequest> list_access_requests(std::string_view application);

 private:
  // Lock held: the user's and the application's ids, NotFound when either is unknown.
  std::pair<int64_t, int64_t> ids(std::string_view user, std::string_view application);
  StoreCore& core_;
};

// Lock held: the options' words and the access requests of an application ("" for
// every application).
std::vector<OptionAlias> read_aliases(StoreCore& core, std::string_view application);
std::vector<AccessRequest> read_requests(StoreCore& core, std::string_view application);

}  // namespace sec::core
