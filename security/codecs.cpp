/*
 * Maps the stored enumerations to their spellings and back through one table per enumeration,
 * which both directions search in order, so a pair is written down once. The parse functions
 * report an unknown spelling by returning false and leave the choice to the caller; the stored_
 * functions build on them and throw instead, passing along where the text was found.
 */
#include "security/codecs.h"

#include <array>
#include <utility>

#include "security/errors.h"

namespace sec::codec {

namespace {

constexpr std::array<std::pair<SubjectKind, const char*>, 3> kKinds{{
    {SubjectKind::User, "user"},
    {SubjectKind::Group, "group"},
    {SubjectKind::Everyone, "everyone"},
}};

constexpr std::array<std::pair<Effect, const char*>, 2> kEffects{{
    {Effect::Allow, "allow"},
    {Effect::Deny, "deny"},
}};

template <class E, std::size_t N>
const char* spell(const std::array<std::pair<E, const char*>, N>& table, E value) {
  for (const auto& [v, t] : table) {
    if (v == value) return t;
  }
  return table[0].second;  // unreachable for a valid enumerator
}

template <class E, std::size_t N>
bool read(const std::array<std::pair<E, const char*>, N>& table, std::string_view text, E& out) {
  for (const auto& [v, t] : table) {
    // The whole text must be equal, case included: "Allow" is not read as "allow".
    if (text == t) {
      out = v;
      return true;
    }
  }
  return false;
}

[[noreturn]] void unknown(std::string_view text, std::string_view where) {
  std::string shown(text.substr(0, 40));
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) c = '?';
  }
  throw StoreError(Fault::Corrupt, "damaged: " + std::string(where) + " is \"" + shown +
                                       "\", which this program does not know");
}

}  // namespace

const char* text(SubjectKind kind) { return spell(kKinds, kind); }
const char* text(Effect effect) { return spell(kEffects, effect); }
bool parse(std::string_view text, SubjectKind& out) { return read(kKinds, text, out); }
bool parse(std::string_view text, Effect& out) { return read(kEffects, text, out); }

SubjectKind stored_kind(std::string_view text, std::string_view where) {
  SubjectKind kind{};
  if (!parse(text, kind)) unknown(text, where);
  return kind;
}

Effect stored_effect(std::string_view text, std::string_view where) {
  Effect effect{};
  if (!parse(text, effect)) unknown(text, where);
  return effect;
}

}  // namespace sec::codec
