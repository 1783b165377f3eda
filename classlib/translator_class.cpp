#include "classlib/translator_class.h"

namespace cl {

void TranslatorClass::Init() {
  std::lock_guard lock(mutex_);
  initialised_ = true;
}

void TranslatorClass::Kill() {
  std::lock_guard lock(mutex_);
  table_.clear();
  initialised_ = false;
}

void TranslatorClass::AddTranslation(const std::string& text, const std::string& translation) {
  std::lock_guard lock(mutex_);
  table_[text] = translation;
}

std::string TranslatorClass::Translate(const std::string& text) const {
  std::lock_guard lock(mutex_);
  const auto found = table_.find(text);
  return found == table_.end() ? text : found->second;
}

}  // namespace cl
