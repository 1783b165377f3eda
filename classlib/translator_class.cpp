#include "classlib/translator_class.h"

namespace cl {

void TranslatorClass::Init() {
  rt::Lock lock(mutex_);
  initialised_ = true;
}

// Read under the lock Init and Kill take: another thread may be bringing the
// module up or down.
bool TranslatorClass::initialised() const {
  rt::Lock lock(mutex_);
  return initialised_;
}

void TranslatorClass::Kill() {
  rt::Lock lock(mutex_);
  table_.clear();
  initialised_ = false;
}

void TranslatorClass::AddTranslation(const std::string& text, const std::string& translation) {
  rt::Lock lock(mutex_);
  table_[text] = translation;
}

std::string TranslatorClass::Translate(const std::string& text) const {
  rt::Lock lock(mutex_);
  const auto found = table_.find(text);
  return found == table_.end() ? text : found->second;
}

}  // namespace cl
