// A file manager of the root module: which error reporter its file's errors go to.
#pragma once

namespace cl {

class ErrorClass;

class FileManager {
 public:
  void SetErrors(ErrorClass* errors) { errors_ = errors; }
  ErrorClass* errors() const { return errors_; }

 private:
  ErrorClass* errors_ = nullptr;
};

}  // namespace cl
