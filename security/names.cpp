#include "security/names.h"

#include <glib.h>

#include <memory>

#include "security/errors.h"
#include "security/utf8.h"

namespace sec {

namespace {

std::string_view until_nul(std::string_view s) {
  const auto nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

std::string_view clipped(std::string_view s) {
  s = until_nul(s);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Of well-formed UTF-8.
std::size_t characters(std::string_view s) {
  return static_cast<std::size_t>(g_utf8_strlen(s.data(), static_cast<gssize>(s.size())));
}

void check_characters(std::string_view s, std::string_view what) {
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      throw StoreError(Fault::BadInput, std::string(what) + " may not hold a control character");
    }
  }
  if (!is_utf8(s)) {
    throw StoreError(Fault::BadInput, std::string(what) + " is not UTF-8 text (\"" +
                                          escape_non_utf8(utf8_prefix(s, 40)) + "\")");
  }
}

}  // namespace

namespace {

constexpr char upper_ascii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool all_ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

// Unicode's canonical caseless form: decomposed, case-folded, composed again. Folding
// the decomposed text is what makes a name typed with a combining accent, or with a
// letter whose fold is itself decomposable (U+0130, U+1E9E), meet its other spellings.
// Folded text holds no A-Z, so upper-casing ASCII afterwards merges nothing more and
// leaves every ASCII name with the key it always had.
std::string caseless(std::string_view clip) {
  const GText decomposed(
      g_utf8_normalize(clip.data(), static_cast<gssize>(clip.size()), G_NORMALIZE_NFD));
  std::string key;
  if (decomposed) {
    const std::string folded = case_fold(decomposed.get());
    const GText composed(
        g_utf8_normalize(folded.data(), static_cast<gssize>(folded.size()), G_NORMALIZE_NFC));
    key = composed.get();
  } else {
    key = clip;  // not UTF-8: only its ASCII letters fold
  }
  for (char& c : key) c = upper_ascii(c);
  return key;
}

}  // namespace

std::string case_fold(std::string_view utf8) {
  const GText folded(g_utf8_casefold(utf8.data(), static_cast<gssize>(utf8.size())));
  std::string out;
  out.reserve(utf8.size() + 8);
  // GLib folds the Cherokee capitals to small letters but the small letters to the
  // capitals (Unicode's own folding has both as capitals), so a pair would never meet:
  // lower-casing what the folding gave settles each on one. Nothing else it gives has
  // a lower case of its own.
  for (const char* p = folded.get(); *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c < 0x80) {
      out.push_back(*p);
      continue;
    }
    char buffer[8];
    out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(g_unichar_tolower(c), buffer)));
  }
  return out;
}

bool may_fold(char32_t code_point) {
  switch (g_unichar_type(code_point)) {
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_OTHER_LETTER:
      return false;
    default:
      return true;
  }
}

std::string name_key(std::string_view name) {
  const std::string_view clip = clipped(name);
  if (!all_ascii(clip)) return caseless(clip);
  std::string key(clip);
  for (char& c : key) c = upper_ascii(c);
  return key;
}

// One pass, no allocation for ASCII names: these two run for every question a panel
// asks. A name beyond ASCII takes the full folding.
NameKey::NameKey(std::string_view name) {
  std::size_t kept = 0;  // length up to the last character that is not a space
  for (std::size_t i = 0; i < name.size() && name[i] != '\0'; ++i) {
    if (i == sizeof small_ || static_cast<unsigned char>(name[i]) >= 0x80) {
      large_ = name_key(name);
      if (large_.size() <= sizeof small_) {
        size_ = large_.copy(small_, sizeof small_);
        large_.clear();
      }
      return;
    }
    small_[i] = upper_ascii(name[i]);
    if (name[i] != ' ') kept = i + 1;
  }
  size_ = kept;
}

bool same_key(std::string_view name, std::string_view key) {
  name = until_nul(name);
  if (!all_ascii(name)) return name_key(name) == key;
  std::size_t i = 0;
  for (; i < key.size(); ++i) {
    if (i >= name.size() || upper_ascii(name[i]) != key[i]) return false;
  }
  for (; i < name.size(); ++i) {
    if (name[i] != ' ') return false;
  }
  return true;
}

void check_words(std::string_view words, std::string_view what, std::size_t width) {
  check_characters(words, what);
  const std::string_view clip = clipped(words);
  if (clip.empty()) throw StoreError(Fault::BadInput, std::string(what) + " may not be blank");
  if (clip.front() == ' ') {
    throw StoreError(Fault::BadInput, std::string(what) + " may not start with a space");
  }
  if (characters(clip) > width) {
    const std::string_view shown = utf8_prefix(clip, 40);
    throw StoreError(Fault::BadInput, std::string(what) + " \"" + std::string(shown) +
                                          (shown.size() < clip.size() ? "..." : "") +
                                          "\" is longer than " + std::to_string(width) +
                                          " characters");
  }
}

// The session globals keep names in Latin-1, a character a byte: a name must have that
// form.
void check_name(std::string_view name, std::string_view what, std::size_t width) {
  check_characters(name, what);
  const std::string_view clip = clipped(name);
  if (const std::string beyond = first_beyond_latin1(clip); !beyond.empty()) {
    throw StoreError(Fault::BadInput, std::string(what) + " \"" +
                                          std::string(utf8_prefix(clip, 40)) + "\" holds \"" +
                                          beyond +
                                          "\", which the application cannot keep: a name may use "
                                          "the letters of Western European languages (Latin-1)");
  }
  check_words(name, what, width);
}

void check_text(std::string_view text, std::string_view what, std::size_t width) {
  check_characters(text, what);
  if (characters(clipped(text)) > width) {
    throw StoreError(Fault::BadInput, std::string(what) + " is longer than " +
                                          std::to_string(width) + " characters");
  }
}

std::optional<std::string> latin1_of(std::string_view utf8) {
  if (!is_utf8(utf8)) return std::nullopt;
  std::string out;
  out.reserve(utf8.size());
  for (const char* p = utf8.data(); p < utf8.data() + utf8.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c > 0xFF) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string first_beyond_latin1(std::string_view utf8) {
  if (!is_utf8(utf8)) return {};
  for (const char* p = utf8.data(); p < utf8.data() + utf8.size(); p = g_utf8_next_char(p)) {
    if (g_utf8_get_char(p) > 0xFF)
      return std::string(p, static_cast<const char*>(g_utf8_next_char(p)));
  }
  return {};
}

}  // namespace sec
