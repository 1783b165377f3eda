// Translates window texts. This application's texts are shown as written, so the
// table starts empty; a translation added for a text replaces it wherever shown.
#pragma once

#include <map>
#include <string>

#include "runtime/mutex.h"

namespace cl {

class TranslatorClass {
 public:
  void Init();
  void Kill();
  bool initialised() const;
  void AddTranslation(const std::string& text, const std::string& translation);
  std::string Translate(const std::string& text) const;

 private:
  mutable rt::Mutex mutex_;
  bool initialised_ ORDAV_GUARDED_BY(mutex_) = false;
  std::map<std::string, std::string> table_ ORDAV_GUARDED_BY(mutex_);
};

}  // namespace cl
