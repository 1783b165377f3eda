#include "host/common/trace_output.h"

#include <glib.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "host/common/session_values.h"
#include "menu/catalogue.h"
#include "security/utf8.h"

namespace host {

namespace {

// The security service's records show its arguments exactly as it received them,
// padding included: that is what they are for. Every other text is printed with
// its trailing spaces removed, as fixed-length fields are read everywhere else.
bool keeps_padding(const rt::trace::Record& record) {
  const auto event = record.find("event");
  if (event == record.end() || !event->is_string()) return false;
  const auto& name = event->get_ref<const std::string&>();
  return name == "O_VERIFI" || name == "LEERSPR" || name == "LEERSCC" || name == "O_TRAERTF" ||
         name.starts_with(menu::procedure::Kevo045);
}

// Texts are printed as UTF-8. Session texts and what a user typed are Latin-1, one
// byte per character; the program's own texts are UTF-8 already. A text that is not
// valid UTF-8 is read as Latin-1, the same rule the Qt display follows.
void clip_texts(rt::trace::Record& value, bool clip) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (clip) {
      const auto end = text.find_last_not_of(' ');
      text.erase(end == std::string::npos ? 0 : end + 1);
    }
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) == FALSE)
      text = sec::latin1_to_utf8(text);
  } else if (value.is_structured()) {
    for (auto& member : value) clip_texts(member, clip);
  }
}

}  // namespace

void TraceWatch::observe(const rt::trace::Record& record) {
  const auto event = record.find("event");
  if (event == record.end() || !event->is_string()) return;
  const auto thread = record.find("thread");
  if (thread == record.end() || !thread->is_number_integer()) return;
  const auto number = thread->get<rt::ThreadNo>();
  const rt::Lock lock(mutex_);
  if (*event == "start") {
    if (number > highest_) highest_ = number;
  } else if (*event == "dump") {
    ++dumps_[number];
  }
}

void TraceWatch::note_write_error(int error) {
  const rt::Lock lock(mutex_);
  if (write_error_ == 0) write_error_ = error != 0 ? error : EIO;
}

int TraceWatch::write_error() const {
  const rt::Lock lock(mutex_);
  return write_error_;
}

rt::ThreadNo TraceWatch::highest_thread() const {
  const rt::Lock lock(mutex_);
  return highest_;
}

int TraceWatch::dumps_of(rt::ThreadNo thread) const {
  const rt::Lock lock(mutex_);
  const auto it = dumps_.find(thread);
  return it == dumps_.end() ? 0 : it->second;
}

int print_trace(std::FILE* out, TraceWatch& watch) {
  return rt::trace::listen([out, &watch](const rt::trace::Record& record) {
    rt::trace::Record shown = record;
    clip_texts(shown, !keeps_padding(shown));
    const std::string line = shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), out) == line.size() &&
                         std::fputc('\n', out) != EOF && std::fflush(out) == 0;
    if (!written) {
      watch.note_write_error(errno);
      std::clearerr(out);
    }
    watch.observe(record);
  });
}

}  // namespace host
