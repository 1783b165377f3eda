// What a client keeps of a sign-in so that it can sign in again by itself when the
// server forgets the session with its server process (a restarted server, a
// terminated backend): the client key and the server key of the password's verifier
// (password.h), never the password nor what Argon2id made of it. With them a new
// sign-in proves the same over a fresh nonce, and nothing is replayed.
//
// They live in libsodium's guarded memory: locked out of swap, between guard pages,
// unreadable but while a proof is made or checked, and wiped when the key goes. One
// thread at a time (the store that holds it serialises its calls).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "security/password.h"

namespace sec {

class SessionKey {
 public:
  // From derive()'s output, for a verifier of `salt` and `parameters`.
  SessionKey(const std::string& salted, std::string salt, const HashParameters& parameters);
  ~SessionKey();
  SessionKey(const SessionKey&) = delete;
  SessionKey& operator=(const SessionKey&) = delete;

  // client_proof()'s proof over `message`, made from the kept client key.
  std::string proof(std::string_view message) const;
  // Does `signature` show that the server holds the verifier (server_signature)?
  bool proves_server(std::string_view signature, std::string_view message) const;
  // Is `salted` (derive()'s output over this key's salt and parameters) of the same
  // password?
  bool same_password(const std::string& salted) const;

  const std::string& salt() const { return salt_; }
  const HashParameters& parameters() const { return parameters_; }

 private:
  // Readable for one use, then locked again.
  class Open;
  unsigned char* keys_ = nullptr;  // the client key, then the server key
  std::string salt_;
  HashParameters parameters_;
};

// A new password (checked as make_verifier checks it): its verifier, made with a fresh
// salt at `cost`, and the key a session signed in with it keeps.
struct NewPassword {
  std::string verifier;
  std::unique_ptr<SessionKey> key;
};
NewPassword new_password(std::string_view password, PasswordCost cost);

}  // namespace sec
