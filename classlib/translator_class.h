// Translates window texts. This application's texts are shown as written, so the
// table starts empty; a translation added for a text replaces it wherever shown.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace cl {

class TranslatorClass {
 public:
  void Init();
  void Kill();
  bool initialised() const { return initialised_; }
  void AddTranslation(const std::string& text, const std::string& translation);
  std::string Translate(const std::string& text) const;

 private:
  bool initialised_ = false;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> table_;
};

}  // namespace cl
