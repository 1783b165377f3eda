// Kevo045, the security-definition window, and the store it reads and writes.
//
// The window runs on the caller's thread (the tree window's), so the caller's window
// is the thread's active window when Kevo045 starts: the captions shown beside the
// control names are read from it. Every edit stays in the window until Save; the
// store gets the differences from what was read, in one call.
#include <algorithm>
#include <cctype>
#include <set>

#include "base/mutex.h"
#include "classlib/window_manager.h"
#include "modules/kevo55/definition.h"
#include "modules/kevo55/definition_store.h"
#include "modules/kevo55/kevo55.h"
#include "modules/kevo55/store_session.h"
#include "modules/kevo55/store_words.h"
#include "modules/rundel/rundel.h"
#include "runtime/fixed_text.h"
#include "runtime/message.h"
#include "runtime/queue.h"
#include "runtime/thread.h"
#include "runtime/trace.h"
#include "runtime/window.h"

namespace Kevo55 {

// Case is ignored for the second character, so '1' with 'd' greys just as '1' with 'D' does, while
// '1' with a blank hides. '2' followed by a blank or a NUL secures nothing. The reading is wider
// than the writing: '2' with 'X' comes out as GreyedOnChange, which pair_of turns back into "2D",
// so saving such a control normalises its pair.
ControlChoice choice_of(char noejec, char ver) {
  const char v = static_cast<char>(std::toupper(static_cast<unsigned char>(ver)));
  if (noejec == '1') return v == 'D' ? ControlChoice::AlwaysGreyed : ControlChoice::AlwaysHidden;
  if (noejec == '2' && ver != ' ' && ver != '\0') return ControlChoice::GreyedOnChange;
  return ControlChoice::NotSecured;
}

namespace {

// Each choice's SCCNOEJEC and SCCVER pair and what the window calls it, in the
// order of the enumeration.
struct ChoiceWords {
  // The three members of a row belong together: pair_of, label_of and choice_named search the same
  // table, so a new choice needs its row here as well as its place in kControlChoices.
  ControlChoice choice;
  const char* pair;
  const char* label;
};
// The blanks in the pairs count. Callers read positions 0 and 1 of the text, so "1 " must keep its
// trailing blank to stay two characters long.
constexpr ChoiceWords kChoiceWords[] = {
    {ControlChoice::NotSecured, "  ", "Sin seguridad"},
    {ControlChoice::AlwaysGreyed, "1D", "Siempre deshabilitado"},
    {ControlChoice::AlwaysHidden, "1 ", "Siempre oculto"},
    {ControlChoice::GreyedOnChange, "2D", "Deshabilitado al modificar"},
};

// A value outside the enumeration falls back to the first row, NotSecured, so that row has to stay
// first.
const ChoiceWords& words_of(ControlChoice choice) {
  for (const ChoiceWords& w : kChoiceWords) {
    if (w.choice == choice) return w;
  }
  return kChoiceWords[0];
}

}  // namespace

std::string pair_of(ControlChoice choice) { return words_of(choice).pair; }

const char* label_of(ControlChoice choice) { return words_of(choice).label; }

// The comparison is exact, with no clipping and no change of case: "Siempre oculto" gives
// AlwaysHidden, "siempre oculto" or a text padded with blanks gives none.
std::optional<ControlChoice> choice_named(std::string_view label) {
  for (const ChoiceWords& w : kChoiceWords) {
    if (label == w.label) return w.choice;
  }
  return std::nullopt;
}

namespace {

// Gives the one spelling under which controls are compared and looked up, so "?Button7  " and
// "?BUTTON7" meet in the same entry. Any key put into ProcedureSecurity::choices must have this
// form for choice_in to find it.
std::string key_of(std::string_view name) { return rt::upper(rt::clip(name)); }

// Without a store the window edits the service's policy, which knows no groups: it
// offers the signed-in user's group alone, and a change applies to everyone.
class PolicyDefinitionStore final : public DefinitionStore {
 public:
  // Starts from an empty result, since the caller's structure may hold an earlier reading. It has
  // no failure to report, so the text it returns is empty.
  std::string load(std::string_view, std::string_view, ProcedureSecurity& out) override {
    out = ProcedureSecurity{};
    out.defined = policy::control_security_answer().starts_with('1');
    // The group's code becomes both the entry in the list and the key of its choices below; the
    // two must be the same text or the window would show every line as not secured.
    const std::string group = key_of(Kevo::GRUPO.get().view());
    out.groups.push_back({group, "Todos los grupos (sin almacén de seguridad)"});
    // Each answer must hold at least two characters, the same pair that pair_of writes.
    for (const auto& [control, answer] : policy::scc_answers()) {
      out.choices[group][control] = choice_of(answer[0], answer[1]);
    }
    return {};
  }
  // The group and the user are ignored because the policy keeps one answer per control. Controls
  // that are not in the save keep the answer they had.
  std::string save(std::string_view, std::string_view, const DefinitionSave& save,
                   std::string_view) override {
    policy::set_control_security(save.defined ? "1" : "0");
    for (const auto& [control, choice] : save.controls) {
      const std::string p = pair_of(choice);
      // The pair is split into two one-character texts: AlwaysGreyed, "1D", is passed as "1" and
      // "D"; NotSecured is passed as two blanks, which takes back an earlier rule.
      policy::set_scc(control, p.substr(0, 1), p.substr(1, 1));
    }
    return {};
  }
};

// The mutex guards the pointer, not the store behind it. Whoever copied the pointer keeps that
// store alive even if another one is set meanwhile.
struct StoreSlot {
  base::Mutex mutex;
  std::shared_ptr<DefinitionStore> store ORDAV_GUARDED_BY(mutex);
};

// Built on first use, so it is ready even when a store is set during the start-up of another
// source file.
StoreSlot& slot() {
  static StoreSlot s;
  return s;
}

#pragma pack(push, 1)
struct ChoiceRec {
  rt::FString<40> text;
};
struct GroupRec {
  rt::FString<60> text;
};
struct FieldRec {
  rt::FString<90> text;
};
#pragma pack(pop)

// Fields of the window. The lines of the secured controls follow from kFirstLine,
// three fields each: the control's name, its caption, its choice.
namespace F {
// These numbers tie the description, the list bindings and TakeAccepted together. The fixed ones
// must stay below kFirstLine, because everything from there on is taken as part of a control's
// line.
constexpr int32_t Procedure = 1;
constexpr int32_t Defined = 2;
constexpr int32_t GroupTitle = 3;
constexpr int32_t Group = 4;
constexpr int32_t HeadControl = 5;
constexpr int32_t HeadCaption = 6;
constexpr int32_t HeadChoice = 7;
constexpr int32_t FieldsTitle = 8;
constexpr int32_t Fields = 9;
constexpr int32_t Save = 10;
constexpr int32_t Cancel = 11;
constexpr int32_t kFirstLine = 20;
}  // namespace F

// Lines count from 0 and parts run from 0 to 2: the choice of the third line is 20 + 3 * 2 + 2 =
// 28. TakeAccepted undoes this sum, so the factor of three must change in both places.
constexpr int32_t line_field(std::size_t line, int32_t part) {
  return F::kFirstLine + 3 * static_cast<int32_t>(line) + part;
}

// Rows of the drop list count from 1 and follow kControlChoices, which is also the order in which
// Kevo045 fills the list. AlwaysHidden, at index 2, is row 3; an unknown value selects row 1,
// NotSecured.
int32_t row_of(ControlChoice choice) {
  for (std::size_t i = 0; i < std::size(kControlChoices); ++i) {
    if (kControlChoices[i] == choice) return static_cast<int32_t>(i) + 1;
  }
  return 1;
}

struct Line {
  std::string control;  // as handed, clipped
  std::string caption;
};

// What the caller's window shows of a control: its text without the mnemonic mark,
// else its tooltip or status message, else its icon's name.
std::string caption_of(const rt::Window* caller, std::string_view control) {
  if (caller == nullptr) return {};
  // The first control with the same key settles the answer, even when it has nothing to show and
  // the caption stays empty.
  for (const rt::ControlDescription& c : caller->description().controls) {
    if (key_of(c.name) != key_of(control)) continue;
    std::string text;
    for (std::size_t i = 0; i < c.text.size(); ++i) {
      // A single '&' is dropped and a doubled one leaves one: "&Guardar" gives "Guardar", and in
      // "A&&B" the first '&' is kept and the second, followed by 'B', is skipped, giving "A&B". An
      // '&' at the very end is kept.
      if (c.text[i] == '&' && i + 1 < c.text.size() && c.text[i + 1] != '&') continue;
      text += c.text[i];
    }
    if (!text.empty()) return text;
    if (!c.tip.empty()) return c.tip;
    if (!c.msg.empty()) return c.msg;
    if (!c.icon.empty()) return "(icono " + c.icon + ")";
    return {};
  }
  return {};
}

rt::ControlDescription prompt(int32_t field, std::string name, std::string text, rt::Rect at) {
  rt::ControlDescription c;
  c.field = field;
  c.name = std::move(name);
  c.kind = rt::ControlKind::Prompt;
  c.text = std::move(text);
  c.at = at;
  return c;
}

// Serves both the group list and the choice lists. It describes an empty list: the rows come from
// the source bound to the same field number in Kevo045.
rt::ControlDescription drop(int32_t field, std::string name, rt::Rect at, std::string tip) {
  rt::ControlDescription c;
  c.field = field;
  c.name = std::move(name);
  c.kind = rt::ControlKind::DropList;
  c.at = at;
  c.format = "160L(2)@s60@";
  c.drop = 8;
  c.tip = std::move(tip);
  c.background = 0xFFFFFF;
  return c;
}

rt::ControlDescription button(int32_t field, std::string name, std::string text, rt::Rect at,
                              std::string msg) {
  rt::ControlDescription c;
  c.field = field;
  c.name = std::move(name);
  c.kind = rt::ControlKind::Button;
  c.text = std::move(text);
  c.at = at;
  c.msg = std::move(msg);
  return c;
}

// Lays the window out from top to bottom with y as the running position, so its height follows
// from the number of lines. With two lines and no field list, the lines start at 64, y ends at 94,
// the buttons stand at 100 and the window is 120 high. The field list adds 4 + 11 + 42 = 57 to
// that.
rt::WindowDescription describe(const std::string& procedure, const std::vector<Line>& lines,
                               bool with_fields) {
  constexpr int32_t kWidth = 300;
  constexpr int32_t kLineHeight = 15;
  rt::WindowDescription d;
  d.description = "Kevo045$Kevo045";
  d.name = "W1$WINDOW";
  d.title = "Seguridad de Controles";
  d.font = rt::Font{"Microsoft Sans Serif", 8, 400};
  d.controls.push_back(
      prompt(F::Procedure, "?PROCESO", "Procedimiento:  " + procedure, {6, 6, 288, 10}));
  rt::ControlDescription defined;
  defined.field = F::Defined;
  defined.name = "?DEFINIDA";
  defined.kind = rt::ControlKind::Check;
  defined.text = "Seguridad de controles &definida para este procedimiento";
  defined.at = {6, 19, 288, 10};
  defined.msg = "Sin marcar, ningún control del procedimiento lleva seguridad";
  d.controls.push_back(defined);
  d.controls.push_back(prompt(F::GroupTitle, "?GRUPO:TITULO", "Grupo:", {6, 35, 30, 10}));
  d.controls.push_back(
      drop(F::Group, "?GRUPO", {40, 33, 254, 12}, "Grupo cuya seguridad se define"));

  int32_t y = 52;
  d.controls.push_back(prompt(F::HeadControl, "?COL:CONTROL", "Control", {6, y, 60, 10}));
  d.controls.push_back(prompt(F::HeadCaption, "?COL:TEXTO", "Texto", {70, y, 90, 10}));
  d.controls.push_back(prompt(F::HeadChoice, "?COL:SEGURIDAD", "Seguridad", {164, y, 130, 10}));
  y += 12;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    d.controls.push_back(
        prompt(line_field(i, 0), "?CONTROL" + n, lines[i].control, {6, y + 2, 60, 10}));
    d.controls.push_back(
        prompt(line_field(i, 1), "?TEXTO" + n, lines[i].caption, {70, y + 2, 90, 10}));
    d.controls.push_back(drop(line_field(i, 2), "?SEGURIDAD" + n, {164, y, 130, 12},
                              "Seguridad de " + lines[i].control + " para el grupo elegido"));
    y += kLineHeight;
  }
  // The caller must bind a source to F::Fields under the same condition, as the control exists
  // only in this case.
  if (with_fields) {
    y += 4;
    d.controls.push_back(prompt(F::FieldsTitle, "?CAMPOS:TITULO", "Campos", {6, y, 100, 10}));
    y += 11;
    rt::ControlDescription list;
    list.field = F::Fields;
    list.name = "?CAMPOS";
    list.kind = rt::ControlKind::List;
    list.at = {6, y, 288, 40};
    list.format = "280L(2)|M";
    list.background = 0xFFFFFF;
    d.controls.push_back(list);
    y += 42;
  }
  y += 6;
  d.controls.push_back(button(F::Save, "?GUARDAR", "&Guardar", {192, y, 50, 14},
                              "Guarda la seguridad de controles del grupo elegido"));
  d.controls.push_back(button(F::Cancel, "?CANCELAR", "&Cancelar", {246, y, 50, 14},
                              "Cierra la ventana sin guardar nada"));
  // The height can be set only now, when y has passed the last line and stands at the buttons.
  d.at = {0, 0, kWidth, y + 20};
  return d;
}

// Keeps two copies of the definition: loaded_ is what the store was last known to hold, edited_ is
// what the person has chosen. Their difference, with the check box in defined_, decides whether
// there is anything to save. Since leaving a group saves or drops its changes, only the group on
// screen can differ.
class DefinitionWindowManager final : public cl::WindowManager {
 public:
  DefinitionWindowManager(rt::Window& window, std::vector<Line> lines, ProcedureSecurity loaded,
                          std::shared_ptr<DefinitionStore> store, std::string application,
                          std::string procedure)
      : window_to_open_(window),
        lines_(std::move(lines)),
        loaded_(std::move(loaded)),
        edited_(loaded_),
        store_(std::move(store)),
        application_(std::move(application)),
        procedure_(std::move(procedure)) {}

  // Handed out by reference so the check box can be bound to the member itself; TakeAccepted
  // therefore has nothing to copy when the box is ticked.
  uint8_t& defined_flag() { return defined_; }

  // The check box gets its value before the window opens, and the first group is shown after,
  // because show_group sets properties of the open window. With no groups group_row_ stays 0, and
  // the choice lists then change nothing.
  uint8_t Init() override {
    const uint8_t level = WindowManager::Init();
    if (level != cl::Level::Benign) return level;
    FIRSTFIELD = F::Defined;
    defined_ = loaded_.defined ? 1 : 0;
    Open(window_to_open_, nullptr);
    window_to_open_.set_inspector([this](rt::trace::Record& r) { describe(r); });
    if (!edited_.groups.empty()) show_group(1);
    window_to_open_.select(F::Defined);
    window_to_open_.display();
    return cl::Level::Benign;
  }

  // The close box, Escape or Ctrl+W: unsaved edits are offered for saving first. Only
  // Yes and No: an application closing down answers No and the window goes.
  uint8_t TakeCloseEvent() override {
    // After a No to Cancelar the edits still differ from loaded_, so without dropped_ the same
    // question would come up a second time.
    if (!dropped_ && unsaved()) {
      const int32_t answer = rt::message(
          "Hay cambios sin guardar.|¿Desea guardarlos antes de cerrar?", "Seguridad de Controles",
          rt::icon::Question, rt::button::Yes + rt::button::No, rt::button::Yes);
      if (answer == rt::button::Yes && !save()) return cl::Level::Benign;  // the edits stay
    }
    return WindowManager::TakeCloseEvent();
  }

  // The base class handles the event first and its level is what gets returned; the branches here
  // end the window through SetResponse, not through the level.
  uint8_t TakeAccepted() override {
    const uint8_t level = WindowManager::TakeAccepted();
    rt::Window& w = *window_;
    const int32_t field = w.field();
    if (field == F::Group) {
      change_group(w.choice(F::Group));
    } else if (field == F::Save) {
      // A save with nothing changed counts as done, so Guardar then simply closes. After a failure
      // no response is set and the window stays open.
      if (save()) SetResponse(cl::Response::Completed);
    } else if (field == F::Cancel) {
      // Cancelar loses nothing unasked: with unsaved edits the person chooses.
      if (!unsaved()) {
        SetResponse(cl::Response::Cancelled);
        return level;
      }
      const int32_t answer =
          rt::message("Hay cambios sin guardar.|¿Desea guardarlos antes de cerrar?",
                      "Seguridad de Controles", rt::icon::Question,
                      rt::button::Yes + rt::button::No + rt::button::Cancel, rt::button::Yes);
      // Answering Cancel, or Yes with a save that fails, sets no response, and the person goes on
      // editing.
      if (answer == rt::button::Yes) {
        if (save()) SetResponse(cl::Response::Completed);
      } else if (answer == rt::button::No) {
        dropped_ = true;  // asked once: the close that follows asks no more
        SetResponse(cl::Response::Cancelled);
      }
    } else if (field == F::Defined) {
      // Ticking the box leaves the lines as they are: choices can be edited, and are saved, while
      // the procedure is not marked as defined.
      w.display();
    } else if (field >= F::kFirstLine && field < line_field(lines_.size(), 0) &&
               (field - F::kFirstLine) % 3 == 2) {
      const auto line = static_cast<std::size_t>((field - F::kFirstLine) / 3);
      const int32_t row = w.choice(field);
      // Row 0 or a row past the list is ignored, and so is any choice while there is no group to
      // keep it under.
      if (row >= 1 && row <= static_cast<int32_t>(std::size(kControlChoices)) && group_row_ != 0) {
        edited_.choices[group()][key_of(lines_[line].control)] =
            kControlChoices[static_cast<std::size_t>(row - 1)];
      }
      w.display();
    }
    return level;
  }

 private:
  // Requires group_row_ to be at least 1; callers check for 0 first, as the index would otherwise
  // be out of range.
  const std::string& group() const {
    return edited_.groups[static_cast<std::size_t>(group_row_ - 1)].code;
  }

  // Shows the choices of group number `row` (from 1) in every line.
  void show_group(int32_t row) {
    if (row < 1 || row > static_cast<int32_t>(edited_.groups.size())) return;
    rt::Window& w = *window_;
    // Set before the loop, because group() reads it to find whose choices to show.
    group_row_ = row;
    w.set_prop(F::Group, rt::prop::Selected, row);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      w.set_prop(line_field(i, 2), rt::prop::Selected,
                 row_of(choice_in(edited_, group(), lines_[i].control)));
    }
    w.display();
  }

  // The user chose another group. A Save writes one group, so the changes of the
  // group on screen are saved or dropped first, as the user answers.
  void change_group(int32_t row) {
    // Choosing the same group again, or having none on screen, has nothing to save or drop.
    if (row == group_row_ || group_row_ == 0) return show_group(row);
    if (group_changed()) {
      const std::string& from = group();
      const int32_t answer = rt::message(
          "Hay cambios sin guardar en el grupo " + from + ".|¿Desea guardarlos antes de pasar a " +
              edited_.groups[static_cast<std::size_t>(row - 1)].code + "?",
          "Seguridad de Controles", rt::icon::Question,
          rt::button::Yes + rt::button::No + rt::button::Cancel, rt::button::Yes);
      if (answer == rt::button::Yes) {
        // The list already shows the new group by now, so staying means selecting the old one
        // again, which show_group does along with its lines.
        if (!save()) return show_group(group_row_);
      } else if (answer == rt::button::No) {
        // Only the group's choices go back to what was read. A changed check box belongs to the
        // procedure, so it stays pending and goes out with the next save. A group that had no
        // choices gets an empty entry, which reads as not secured.
        edited_.choices[from] = loaded_.choices[from];
      } else {
        return show_group(group_row_);
      }
    }
    show_group(row);
  }

  // Missing entries read as NotSecured, so choosing "Sin seguridad" for a control that had no
  // entry does not count as a change.
  static ControlChoice choice_in(const ProcedureSecurity& s, const std::string& group,
                                 const std::string& control) {
    const auto g = s.choices.find(group);
    if (g == s.choices.end()) return ControlChoice::NotSecured;
    const auto c = g->second.find(key_of(control));
    return c == g->second.end() ? ControlChoice::NotSecured : c->second;
  }

  // Compares the lines of the window only; choices read for controls the caller did not hand over
  // cannot make the window unsaved.
  bool group_changed() const {
    if (group_row_ == 0) return false;
    for (const Line& line : lines_) {
      if (choice_in(edited_, group(), line.control) != choice_in(loaded_, group(), line.control))
        return true;
    }
    return false;
  }
  bool unsaved() const { return (defined_ != 0) != loaded_.defined || group_changed(); }
  bool dropped_ = false;  // the person chose to lose the unsaved edits

  // Writes the group on screen. False (after telling the user) when the store would
  // not take it: nothing was written and the edits stay as they are.
  bool save() {
    // Returning true here lets callers treat "nothing to do" and "written" alike, and leaves the
    // store untouched.
    if (!unsaved()) return true;
    // Reached when the check box was changed but there is no group: a save is made for one group,
    // so the flag cannot be written alone.
    if (group_row_ == 0) {
      rt::message("No hay ningún grupo en el almacén de seguridad; no hay nada que guardar.",
                  "Seguridad de Controles", rt::icon::Exclamation, rt::button::Ok, rt::button::Ok);
      return false;
    }
    DefinitionSave wanted;
    wanted.defined = defined_ != 0;
    wanted.group = group();
    // Every line goes into the save, changed or not, because a save replaces what the group had; a
    // control left out could lose its rule.
    for (const Line& line : lines_) {
      wanted.controls.emplace_back(line.control, choice_in(edited_, group(), line.control));
    }
    const std::string user(rt::clip(Kevo::USUARIO.get().view()));
    if (const std::string error = store_->save(application_, procedure_, wanted, user);
        !error.empty()) {
      rt::message("No se pudo guardar la seguridad de controles.|" + error +
                      "|No se ha guardado nada; los cambios siguen en la ventana.",
                  "Seguridad de Controles", rt::icon::Exclamation, rt::button::Ok, rt::button::Ok);
      return false;
    }
    // Only once the store has accepted does loaded_ take over the saved values, which makes
    // unsaved() false again. Doing it earlier would hide edits that a failed save left unwritten.
    loaded_.defined = wanted.defined;
    loaded_.choices[wanted.group] = edited_.choices[wanted.group];
    if (rt::trace::enabled()) {
      rt::trace::Record r;
      r["event"] = "Kevo045:saved";
      r["procedure"] = procedure_;
      r["user"] = user;
      r["defined"] = wanted.defined;
      r["group"] = wanted.group;
      r["controls"] = rt::trace::Record::object();
      for (const auto& [control, choice] : wanted.controls)
        r["controls"][control] = pair_of(choice);
      rt::trace::emit(r);
    }
    return true;
  }

  // Fills the record for the window's inspector with what is on screen, pending edits included.
  // Without a group it gives an empty code and the label of NotSecured, since group() may not be
  // called then.
  void describe(rt::trace::Record& r) const {
    r["window"] = "Kevo045";
    r["procedure"] = procedure_;
    r["title"] = window_->title();
    r["defined"] = defined_ != 0;
    r["group"] = group_row_ != 0 ? group() : std::string();
    r["groups"] = rt::trace::Record::array();
    for (const DefinitionGroup& g : edited_.groups) r["groups"].push_back(g.code);
    r["lines"] = rt::trace::Record::array();
    for (const Line& line : lines_) {
      rt::trace::Record one;
      one["control"] = line.control;
      one["caption"] = line.caption;
      one["choice"] = group_row_ != 0 ? label_of(choice_in(edited_, group(), line.control))
                                      : label_of(ControlChoice::NotSecured);
      r["lines"].push_back(one);
    }
    r["unsaved"] = unsaved();
  }

  rt::Window& window_to_open_;
  std::vector<Line> lines_;
  // Must stay declared before edited_: members are initialised in order of declaration, and
  // edited_ starts as a copy of this one.
  ProcedureSecurity loaded_;
  ProcedureSecurity edited_;
  std::shared_ptr<DefinitionStore> store_;
  std::string application_;
  std::string procedure_;
  int32_t group_row_ = 0;  // the group on screen; 0 when the store has none
  uint8_t defined_ = 0;
};

void trace_call(rt::Queue<KevoQUEUECTL>& controls, rt::Queue<KevoQUEUECMP>& fields) {
  // Read through row(), never get(): the caller's buffers and pointers stay as they were.
  if (!rt::trace::enabled()) return;
  rt::trace::Record r;
  r["event"] = "Kevo045";
  r["controls"] = rt::trace::Record::array();
  for (int32_t i = 1; i <= controls.records(); ++i) {
    r["controls"].push_back(controls.row(i).NOMBRECONTROL.str());
  }
  r["fields"] = rt::trace::Record::array();
  for (int32_t i = 1; i <= fields.records(); ++i) {
    rt::trace::Record field;
    field["NOMBRECAMPO"] = fields.row(i).NOMBRECAMPO.str();
    field["ARCHIVO"] = fields.row(i).ARCHIVO.str();
    r["fields"].push_back(field);
  }
  rt::trace::emit(r);
}

}  // namespace

void set_definition_store(std::shared_ptr<DefinitionStore> store) {
  StoreSlot& s = slot();
  base::Lock lock(s.mutex);
  s.store = std::move(store);
}

// Asked again at each opening of the window, so a store that was set or opened since the last time
// is picked up; a window already open keeps the one it was given.
std::shared_ptr<DefinitionStore> definition_store() {
  {
    StoreSlot& s = slot();
    base::Lock lock(s.mutex);
    // The inner block ends the lock here, so the session's functions below are not called while
    // the mutex is held.
    if (s.store) return s.store;
  }
  if (store::active()) {
    std::shared_ptr<sec::Store> current = store::current();
    // An active session without a store must not fall through to the policy: the person would edit
    // the demonstration answers believing they were the store's.
    if (!current) return unusable_definitions(store_fault_for_people(store::fault_kind(), ""));
    return store_definitions(std::move(current), store::origin());
  }
  static const auto policy = std::make_shared<PolicyDefinitionStore>();
  return policy;
}

void Kevo045(rt::Queue<KevoQUEUECTL>& controls, rt::Queue<KevoQUEUECMP>& fields) {
  trace_call(controls, fields);
  // A window needs a runtime thread to run its loop on; anywhere else there is no
  // one to show it to.
  if (rt::this_thread() == 0) return;

  // Taken before this procedure's own window exists, while the active one is still the caller's.
  const rt::Window* caller = rt::active_window();
  std::vector<Line> lines;
  std::set<std::string> seen;
  for (int32_t i = 1; i <= controls.records(); ++i) {
    const std::string name(controls.row(i).NOMBRECONTROL.clipped());
    // Blank names are skipped, and names with the same key give one line, with the first spelling
    // kept. Two lines for one control would share a single entry in the choices.
    if (name.empty() || !seen.insert(key_of(name)).second) continue;
    lines.push_back({name, caption_of(caller, name)});
  }
  const std::string procedure(rt::clip(Kevo::PROCESO.get().view()));
  const std::string application(rt::clip(Kevo::APLICACION.get().view()));

  const std::shared_ptr<DefinitionStore> store = definition_store();
  ProcedureSecurity loaded;
  // A failed reading ends here, before any window opens, so nobody can save over a definition that
  // was not seen.
  if (std::string error = store->load(application, procedure, loaded); !error.empty()) {
    rt::message("No se puede leer la seguridad de controles.|" + error, "Seguridad de Controles",
                rt::icon::Exclamation, rt::button::Ok, rt::button::Ok);
    return;
  }

  rt::Queue<ChoiceRec> choices;
  // Row n of this list must be kControlChoices[n - 1]; row_of and TakeAccepted convert between the
  // two by position alone.
  for (ControlChoice c : kControlChoices) {
    choices.buffer().text = label_of(c);
    choices.add();
  }
  rt::Queue<GroupRec> groups;
  // Keeps the order of loaded.groups, as the row chosen in the list is used directly as the
  // group's number, counted from 1.
  for (const DefinitionGroup& g : loaded.groups) {
    groups.buffer().text = g.name.empty() ? g.code : g.code + "  " + g.name;
    groups.add();
  }
  rt::Queue<FieldRec> field_rows;
  for (int32_t i = 1; i <= fields.records(); ++i) {
    std::string line(fields.row(i).NOMBRECAMPO.clipped());
    // The file is added only when there is one: field NOMBRE of file CLIENTES shows as "NOMBRE
    // (CLIENTES)", and without a file as "NOMBRE".
    if (const std::string_view file = fields.row(i).ARCHIVO.clipped(); !file.empty()) {
      line += "  (";
      line += file;
      line += ')';
    }
    field_rows.buffer().text = line;
    field_rows.add();
  }

  rt::Window window(describe(procedure, lines, field_rows.records() > 0));
  auto choice_source = std::make_shared<rt::QueueListSource<ChoiceRec>>(
      choices, [](const ChoiceRec& rec) { return rt::ListRow{rec.text.str()}; });
  // All lines share one source, since they offer the same four choices; which row is selected is
  // set per line by show_group.
  for (std::size_t i = 0; i < lines.size(); ++i) window.bind_list(line_field(i, 2), choice_source);
  window.bind_list(F::Group,
                   std::make_shared<rt::QueueListSource<GroupRec>>(
                       groups, [](const GroupRec& rec) { return rt::ListRow{rec.text.str()}; }));
  if (field_rows.records() > 0) {
    window.bind_list(F::Fields, std::make_shared<rt::QueueListSource<FieldRec>>(
                                    field_rows, [](const FieldRec& rec) {
                                      return rt::ListRow{rec.text.str()};
                                    }));
  }
  // The lines and the reading are moved away here, so whatever is built from them, the
  // description, the lists and the bindings, has to come earlier.
  DefinitionWindowManager manager(window, std::move(lines), std::move(loaded), store, application,
                                  procedure);
  window.bind_flag(F::Defined, manager.defined_flag());
  manager.Run();
}

}  // namespace Kevo55
