// "Ir a…" offscreen: a keystroke in the palette's field to its list ranked and
// repainted, over the panel's real catalogue and over a synthetic menu of 10,000
// options, beside a repaint of the same palette with nothing typed (the toolkit's
// floor); and opening the palette to its first paint. Prints the median and the 95th
// percentile of each, and the ratios to the floor, measured side by side in one run.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/menu_options.h"
#include "host/desktop/desktop_app.h"
#include "host/desktop/session.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double median_ms = 0;
  double p95_ms = 0;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return {};
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

template <class F>
double timed(F work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void key(QWidget* w, int code, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
  QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

// Every query of the benchmark's list typed a key at a time, then rubbed out a key at
// a time; each keystroke to the palette repainted.
std::vector<double> keystrokes(host::Palette& p, int rounds) {
  std::vector<double> out;
  const std::vector<std::string> queries = {
      "preparacion del analisis", "pda", "analisis prep", "nomina", "factores int", "ofic", "xq"};
  for (int r = 0; r < rounds; ++r) {
    for (const std::string& q : queries) {
      for (const char c : q) {
        out.push_back(timed([&] {
          key(p.field(), Qt::Key_unknown, QString(QChar(c)));
          p.repaint();
        }));
      }
      for (std::size_t i = 0; i < q.size(); ++i) {
        out.push_back(timed([&] {
          key(p.field(), Qt::Key_Backspace, {});
          p.repaint();
        }));
      }
    }
  }
  return out;
}

std::vector<double> floor_repaints(host::Palette& p, std::size_t n) {
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(timed([&] { p.repaint(); }));
  return out;
}

// Opening the palette `n` times: `open` and the first paint, each time from closed.
template <class Open>
std::vector<double> openings(host::Palette& p, int n, Open open) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(timed([&] {
      open();
      p.repaint();
    }));
    p.close_palette();
    QCoreApplication::processEvents();
  }
  return out;
}

std::vector<host::PaletteEntry> synthetic(std::size_t n) {
  std::vector<host::PaletteEntry> out;
  int32_t row = 0;
  for (cl::MenuOption& o : bench_menu::synthetic(n)) {
    host::PaletteEntry e;
    e.text = o.text;
    e.key = o.key;
    e.path = {"Corvena", "Grupo " + std::to_string(row % 40), o.text};
    e.row = ++row;
    out.push_back(std::move(e));
  }
  return out;
}

void report(const char* what, const Figures& f, const Figures& floor) {
  std::printf("%-44s median %7.3f ms  p95 %7.3f ms  (x%.1f, x%.1f the floor)\n", what, f.median_ms,
              f.p95_ms, floor.median_ms > 0 ? f.median_ms / floor.median_ms : 0.0,
              floor.p95_ms > 0 ? f.p95_ms / floor.p95_ms : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  QTemporaryDir dir;
  host::Desktop desktop(dir.filePath("host.ini").toStdString());
  if (const auto loaded = desktop.load(std::string(ORDAV_LIB_DIR) + "/libordav.so"); !loaded) {
    std::fprintf(stderr, "ordav-qt-palette: %s\n", loaded.fault().text().c_str());
    return 1;
  }
  host::Session().apply();
  desktop.window().show();
  desktop.start_panel();
  QElapsedTimer t;
  t.start();
  while (desktop.panels_opened() == 0 && t.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  desktop.display().settle();
  host::Palette& p = desktop.palette();

  // Opening: the shortcut's work, from the panel's rows to the first paint.
  const std::vector<double> opening = openings(p, 20 * rounds, [&] { desktop.open_palette(); });
  desktop.open_palette();
  const std::vector<double> real = keystrokes(p, rounds);
  const std::vector<double> real_floor = floor_repaints(p, real.size());

  p.catalogue().set_entries(synthetic(10000));
  p.field()->clear();
  p.refresh();
  const std::vector<double> large = keystrokes(p, rounds);
  const std::vector<double> large_floor = floor_repaints(p, large.size());
  p.close_palette();
  const std::vector<double> large_opening = openings(p, 20 * rounds, [&] { p.open(); });

  double load[3] = {0, 0, 0};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = 0;
    std::fclose(f);
  }
  std::printf("ordav-qt-palette: %zu and %zu keystrokes, load average %.2f\n", real.size(),
              large.size(), load[0]);
  const Figures real_floor_f = figures(real_floor);
  const Figures large_floor_f = figures(large_floor);
  report("repaint, nothing typed (catalogue)", real_floor_f, real_floor_f);
  report("keystroke to repainted list (catalogue)", figures(real), real_floor_f);
  report("repaint, nothing typed (10,000 options)", large_floor_f, large_floor_f);
  report("keystroke to repainted list (10,000)", figures(large), large_floor_f);
  report("opening to first paint (catalogue)", figures(opening), real_floor_f);
  report("opening to first paint (10,000)", figures(large_opening), large_floor_f);
  desktop.shut_down();
  return 0;
}
