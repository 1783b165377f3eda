/*
 * Turns a store fault into one Spanish sentence for the person at the desktop. A caught exception
 * is first logged and reduced to its fault kind, then worded by the same switch as a bare fault,
 * so both routes give identical text. Neither function keeps state.
 */
#include "modules/kevo55/store_words.h"

#include <cstdio>

namespace Kevo55 {

// The optional address carries its own leading space, so an empty `where` leaves no gap: "db1"
// under Locked gives "El almacén de seguridad db1 está ocupado...", and "" gives "El almacén de
// seguridad está ocupado...".
std::string store_fault_for_people(sec::Fault fault, std::string_view where) {
  // "El almacén de seguridad X ..." or, when the window knows no address, without it.
  const std::string store =
      "almacén de seguridad" + (where.empty() ? std::string() : " " + std::string(where));
  // With no default label, compilers that check enum switches can point out a newly added fault
  // that has no wording here.
  switch (fault) {
    case sec::Fault::Missing:
      return (where.empty() ? std::string("No hay ningún almacén de seguridad")
                            : "No hay ningún almacén de seguridad en " + std::string(where)) +
             ". Pida al administrador que lo cree.";
    case sec::Fault::Unreadable:
      return "No se puede leer el " + store +
             ": compruebe que existe y que tiene permiso para leerlo.";
    // With an address, the sentence starts with the address itself instead of the shared `store`
    // phrase.
    case sec::Fault::Corrupt:
      return where.empty() ? std::string("El almacén de seguridad está dañado.")
                           : std::string(where) + " no es un almacén de seguridad, o está dañado.";
    case sec::Fault::NewerSchema:
      return "El " + store +
             " es de una versión más reciente del programa; hay que actualizar este equipo.";
    case sec::Fault::Locked:
      return "El " + store +
             " está ocupado por otro programa; inténtelo de nuevo dentro de un momento.";
    case sec::Fault::Unreachable:
      return "El servidor del " + store + " no responde.";
    case sec::Fault::LoginRefused:
      return "El servidor del " + store +
             " no admite a este usuario del sistema; consulte al administrador.";
    case sec::Fault::BadInput:
      return "El " + store + " no admite lo que se le ha pedido.";
    case sec::Fault::NotFound:
      return "Lo que se buscaba ya no está en el " + store + ".";
    case sec::Fault::Conflict:
      return "Otro usuario ha cambiado lo mismo en el " + store + "; vuelva a abrir la ventana.";
    case sec::Fault::NotPermitted:
      return "Su sesión no permite hacer eso en el " + store + ".";
    case sec::Fault::SessionEnded:
      return "Su sesión en el " + store + " ha terminado: vuelva a iniciar sesión.";
    // Leaves the switch for the general sentence below, which also catches a value matching no
    // case.
    case sec::Fault::Internal:
      break;
  }
  return "El " + store +
         " ha fallado; el administrador encontrará el motivo en la salida de errores del "
         "programa.";
}

std::string store_failure_for_people(const std::exception& e, std::string_view where) {
  // Printed before the kind is worked out, because the returned sentence drops the what() text and
  // the general one sends the administrator to this output.
  std::fprintf(stderr, "security store: %s\n", e.what());
  // The pointer form of the cast gives null instead of throwing, so a std::bad_alloc, for example,
  // is worded as Internal.
  const auto* store_error = dynamic_cast<const sec::StoreError*>(&e);
  return store_fault_for_people(
      store_error != nullptr ? store_error->fault() : sec::Fault::Internal, where);
}

}  // namespace Kevo55
