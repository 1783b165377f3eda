// The store's directory: the first run, users, groups and applications.
#pragma once

#include "security/store_core.h"

namespace sec::core {

class UserDirectory {
 public:
  explicit UserDirectory(StoreCore& core) : core_(core) {}

  bool empty();
  void initialize(const FirstAdministrator& first, const Actor& actor);

  void add_user(const NewUser& user, const Actor& actor);
  // Marks the user to choose their own at the next sign-in, or not.
  void set_password(std::string_view user, std::string_view password, bool must_change,
                    const Actor& actor);
  // The user's own: clears the mark; the same password again is refused.
  void change_password(std::string_view user, std::string_view password, const Actor& actor);
  void set_disabled(std::string_view user, bool disabled, const Actor& actor);
  void unlock_user(std::string_view user, const Actor& actor);
  void recover(std::string_view user, const Actor& actor);
  void set_user_group(std::string_view user, std::string_view group, const Actor& actor);
  void set_user_preferences(std::string_view user, bool hide_tree, bool floating,
                            const Actor& actor);
  void set_administrator(std::string_view user, bool administrator, const Actor& actor);
  std::vector<User> list_users();
  std::optional<User> find_user(std::string_view user);

  void add_group(const Group& group, const Actor& actor);
  void rename_group(std::string_view code, std::string_view name, const Actor& actor);
  void remove_group(std::string_view code, const Actor& actor);
  std::vector<Group> list_groups();
  void add_application(const Application& application, const Actor& actor);
  void set_version_text(std::string_view code, std::string_view text, const Actor& actor);
  void remove_application(std::string_view code, const Actor& actor);
  std::vector<Application> list_applications();

 private:
  // Lock held.
  int64_t insert_user(const std::string& name, const std::string& group, const std::string& hash,
                      bool hide_tree, bool floating, bool administrator,
                      bool must_change_password = false);
  StoreCore& core_;
};

// Lock held: every group and every application, in the order of their codes.
std::vector<Group> read_groups(StoreCore& core);
std::vector<Application> read_applications(StoreCore& core);

}  // namespace sec::core
