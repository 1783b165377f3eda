// Texts between the runtime and Qt.
//
// The runtime stores texts as bytes in fixed-width fields. What the user types goes
// in as Latin-1, one byte per character, so a field of 255 holds 255 characters and
// a cut at its end never splits a character; a character Latin-1 lacks becomes '?'.
// Texts coming out are read as UTF-8 when they are valid UTF-8 (the program's own
// texts), and as Latin-1 otherwise (what a user typed).
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace qtd {

QString from_runtime(std::string_view bytes);
std::string to_runtime(const QString& text);

}  // namespace qtd
