/*
 * Prints each trace record as one line of JSON and keeps a tally for others to query. The listener
 * print_trace installs trims a copy of the record, unless keeps_padding exempts it, writes that,
 * then passes the untouched original to TraceWatch. A mutex guards the tally, so it can be read
 * while records arrive.
 */
#include "host/headless/trace_output.h"

#include <string>
#include <string_view>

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
         name.starts_with("Kevo045");
}

void clip_texts(rt::trace::Record& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    const auto end = text.find_last_not_of(' ');
    // "AB  " keeps its first two characters; a text of spaces alone has no last non-space and
    // becomes empty.
    text.erase(end == std::string::npos ? 0 : end + 1);
  } else if (value.is_structured()) {
    for (auto& member : value) clip_texts(member);
  }
}

}  // namespace

void TraceWatch::observe(const rt::trace::Record& record) {
  const auto event = record.find("event");
  if (event == record.end() || !event->is_string()) return;
  const auto thread = record.find("thread");
  if (thread == record.end() || !thread->is_number_integer()) return;
  const auto number = thread->get<rt::ThreadNo>();
  std::lock_guard lock(mutex_);
  if (*event == "start") {
    // Keeps the maximum, so start records arriving out of order cannot lower it.
    if (number > highest_) highest_ = number;
  } else if (*event == "dump") {
    ++dumps_[number];
  }
}

rt::ThreadNo TraceWatch::highest_thread() const {
  std::lock_guard lock(mutex_);
  return highest_;
}

int TraceWatch::dumps_of(rt::ThreadNo thread) const {
  std::lock_guard lock(mutex_);
  const auto it = dumps_.find(thread);
  return it == dumps_.end() ? 0 : it->second;
}

// The listener holds watch by reference and out as a bare pointer, so both must outlive it.
int print_trace(std::FILE* out, TraceWatch& watch) {
  return rt::trace::listen([out, &watch](const rt::trace::Record& record) {
    rt::trace::Record shown = record;
    if (!keeps_padding(shown)) clip_texts(shown);
    // Indent -1 keeps the record on one line, and replace substitutes U+FFFD for invalid UTF-8,
    // where the default handler would throw.
    const std::string line = shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
    watch.observe(record);
  });
}

}  // namespace host
