/*
 * Ties each session value's names to its width, its desktop choices and the function that stores
 * it, so that hosts handle a value through its table row. UTF-8 text goes through check, which
 * returns it as Latin-1 or says what is wrong; that returned text is what the row's store function
 * expects. The store functions report no errors, so check has to come first. Rights share the
 * table but follow their own path, marked by a width of 0.
 */
#include "host/common/session_values.h"

#include <glib.h>

#include <algorithm>

#include "modules/rundel/rundel.h"

namespace host::session {

namespace {

// How many characters a fixed-width global holds: a C string keeps one byte for its
// terminator.
template <std::size_t N>
constexpr std::size_t chars_of(const Rundel::Global<rt::FString<N>>&) {
  return N;
}
template <std::size_t N>
constexpr std::size_t chars_of(const Rundel::Global<rt::CString<N>>&) {
  return N - 1;
}

// The global is a template argument, not a parameter, so each instance is a plain function with
// the signature the table's `store` column needs.
template <auto& global>
void store_text(const std::string& latin1) {
  using T = std::remove_reference_t<decltype(global.get())>;
  global.set(T(std::string_view(latin1)));
}

void store_rights(const std::string& text) {
  // Text that does not parse sets all four rights to 0 instead of leaving the earlier ones in
  // place.
  const Rights r = parse_rights(text).value_or(Rights{});
  Rundel::set_process_rights(r.add, r.modify, r.remove, r.view_only);
}

bool zero_or_one(std::string_view t) { return t.empty() || t == "0" || t == "1"; }
bool s_or_n(std::string_view t) {
  return t.empty() || t == "S" || t == "s" || t == "N" || t == "n";
}

// Widths come from the types of the globals, so they follow when a global is resized. The script
// name may differ from the settings key: "floating" is "boton" to a script.
const Value kValues[] = {
    {"user", "user", "session", chars_of(Kevo::USUARIO), nullptr, nullptr,
     &store_text<Kevo::USUARIO>},
    {"group", "group", "session", chars_of(Kevo::GRUPO), nullptr, nullptr,
     &store_text<Kevo::GRUPO>},
    {"application", "application", "session", chars_of(Kevo::APLICACION), nullptr, nullptr,
     &store_text<Kevo::APLICACION>},
    {"hide_tree", "hidetree", "session", chars_of(Kevo::OCULTAARBOL), &zero_or_one,
     "must be 0 or 1", &store_text<Kevo::OCULTAARBOL>},
    {"floating", "boton", "session", chars_of(GLO::BOTON), &s_or_n, "must be S or N",
     &store_text<GLO::BOTON>},
    {"version", "version", "session", chars_of(Kevo::CNFOPCION), nullptr, nullptr,
     &store_text<Kevo::CNFOPCION>},
    {"rights", "rights", "session", 0, nullptr, nullptr, &store_rights},
};

}  // namespace

const Value* values_begin() { return std::begin(kValues); }
const Value* values_end() { return std::end(kValues); }

const Value* by_key(std::string_view key) {
  for (const Value& v : kValues) {
    if (key == v.key) return &v;
  }
  return nullptr;
}

const Value* by_script(std::string_view name) {
  for (const Value& v : kValues) {
    if (name == v.script) return &v;
  }
  return nullptr;
}

namespace {

// `what` stays empty because `why` is a phrase that the caller completes with the name of the
// value.
base::Fault Problem(std::string why) { return {.what = {}, .why = std::move(why)}; }

}  // namespace

base::Result<std::string> to_latin1(std::string_view utf8) {
  const char* end = nullptr;
  // Must precede the loop: g_utf8_get_char and g_utf8_next_char do no checking and rely on valid
  // input.
  if (g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), &end) == FALSE)
    return Problem("is not UTF-8 text");
  std::string out;
  out.reserve(utf8.size());
  for (const char* p = utf8.data(); p < utf8.data() + utf8.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c > 0xFF) {
      return Problem("holds '" + std::string(p, static_cast<std::size_t>(g_utf8_next_char(p) - p)) +
                     "', which a session text cannot hold (Latin-1 only)");
    }
    // Latin-1 bytes equal the first 256 code points, so a plain cast converts: "é" is U+00E9, two
    // bytes in UTF-8 and the single byte 0xE9 here.
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string width_problem(std::string_view latin1, std::size_t most) {
  if (latin1.size() <= most) return {};
  return "is " + std::to_string(latin1.size()) + " characters long; at most " +
         std::to_string(most) + " fit";
}

base::Result<std::string> check(const Value& value, std::string_view utf8, bool desktop) {
  auto text = to_latin1(utf8);
  if (!text) return text;
  if (std::any_of(text->begin(), text->end(), [](char c) {
        // char may be signed, and 0xE9 would then be negative and pass for a value below 0x20. The
        // refused ranges are 0x00 to 0x1F and 0x7F to 0x9F; 0xA0 and above are accepted.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0);
      }))
    return Problem("holds a control character");
  // The desktop's choices first: they say more than a width.
  if (desktop && value.offered != nullptr && !value.offered(*text))
    return Problem(value.offer_rule);
  // Empty text fits any width and so passes for the other values, but the rights must have their
  // four digits.
  if (value.width == 0) {
    if (!parse_rights(*text)) return Problem(kRightsRule);
  } else if (std::string problem = width_problem(*text, value.width); !problem.empty()) {
    return Problem(std::move(problem));
  }
  return text;
}

std::optional<Rights> parse_rights(std::string_view text) {
  // Only digits may reach the subtraction of '0' below. "1110" gives add 1, modify 1, remove 1,
  // view_only 0.
  if (text.size() != 4 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  auto digit = [&](std::size_t i) { return static_cast<uint8_t>(text[i] - '0'); };
  return Rights{digit(0), digit(1), digit(2), digit(3)};
}

}  // namespace host::session
