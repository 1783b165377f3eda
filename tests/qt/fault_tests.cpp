// The desktop host where the real world fails: pictures and the tour written to a
// full disk or a read-only folder, and a question nobody answers when the desktop
// closes.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QTest>
#include <memory>
#include <string_view>

#include "host/desktop/tour.h"
#include "runtime/thread.h"
#include "tests/faults/real_failures.h"
#include "tests/qt/desktop_harness.h"

namespace {

enum class Failure { DiskFull, ReadOnlyFolder };

// Runs `write` while the world fails as `failure` says.
template <class F>
auto failing(Failure failure, const QString& folder, F write) {
  if (failure == Failure::DiskFull) {
    // Far smaller than any picture: the write fails partway through.
    faults::FileSizeLimit full(4096);
    return write();
  }
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
  auto result = [&] {
    faults::Unprivileged nobody;
    return write();
  }();
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return result;
}

// The folder `name` inside `scratch`, made; "" when it cannot be made.
QString folder_in(const faults::ScratchFolder& scratch, const char* name) {
  const QString folder =
      QString::fromStdString((std::filesystem::path(scratch.path()) / name).string());
  return QDir().mkpath(folder) ? folder : QString();
}

QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

Q_DECLARE_METATYPE(Failure)

namespace {

// The rows of a test run once for each way a write fails.
void every_failure() {
  QTest::addColumn<Failure>("failure");
  QTest::newRow("disk full") << Failure::DiskFull;
  QTest::newRow("read-only folder") << Failure::ReadOnlyFolder;
}

}  // namespace

class FaultTests : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    harness_ = std::make_unique<DesktopHarness>();
    QVERIFY(harness_->open_panel());
  }
  void cleanupTestCase() { harness_.reset(); }

  // The desktop's own start of the panel refused: nothing opens, nothing is left
  // running, and the next start opens the panel as usual.
  void a_panel_whose_thread_cannot_start_opens_nothing() {
    harness_->close_windows();
    rt::testing::set_start_failure(
        [](const rt::Procedure& p) { return std::string_view(p.name) == "Ordav:TreeApp"; });
    const rt::ThreadNo thread = harness_->desktop().start_panel();
    rt::testing::set_start_failure(nullptr);
    QCOMPARE(thread, 0);
    harness_->settle();
    QVERIFY(harness_->panel() == nullptr);
    QVERIFY(harness_->display().views().empty());
    QVERIFY(rt::running_threads().empty());
    QVERIFY(harness_->open_panel());
  }

  void a_picture_that_cannot_be_written_leaves_the_old_one_data() { every_failure(); }
  void a_picture_that_cannot_be_written_leaves_the_old_one() {
    QFETCH(Failure, failure);
    faults::ScratchFolder scratch;
    const QString folder = folder_in(scratch, "shots");
    QVERIFY(!folder.isEmpty());
    const QString file = QDir(folder).filePath("panel.png");
    QVERIFY(host::save_picture(harness_->desktop(), file).ok());
    const QByteArray before = [&] {
      QFile f(file);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QVERIFY(!before.isEmpty());

    const auto saved =
        failing(failure, folder, [&] { return host::save_picture(harness_->desktop(), file); });
    QVERIFY2(!saved, "the picture claims to be saved");
    QVERIFY2(saved.fault().text().find(file.toStdString()) != std::string::npos,
             saved.fault().text().c_str());
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    QCOMPARE(entries(folder), QStringList{"panel.png"});
  }

  void a_tour_that_cannot_be_written_says_so_data() { every_failure(); }
  void a_tour_that_cannot_be_written_says_so() {
    QFETCH(Failure, failure);
    faults::ScratchFolder scratch;
    const QString folder = folder_in(scratch, "tour");
    QVERIFY(!folder.isEmpty());
    const base::Partial<QStringList> tour =
        failing(failure, folder, [&] { return host::run_tour(harness_->desktop(), folder); });
    harness_->close_windows();
    QVERIFY(harness_->open_panel());
    QVERIFY2(!tour, "the tour claims to be written");
    const std::string said = tour.stopped->text();
    QVERIFY2(said.find(folder.toStdString()) != std::string::npos, said.c_str());
    QVERIFY(tour.done.isEmpty());
    // Nothing half written stays behind.
    QCOMPARE(entries(folder), QStringList{});
  }

  // Last: the desktop is gone afterwards.
  void a_question_nobody_answers_does_not_keep_the_desktop_open() {
    QTest::keyClick(harness_->tree(), Qt::Key_F12, Qt::AltModifier);
    QTRY_COMPARE(harness_->display().open_boxes().size(), std::size_t{1});
    QVERIFY(!rt::running_threads().empty());
    QVERIFY(harness_->desktop().window().close());
    QVERIFY(!harness_->desktop().window().isVisible());
    QVERIFY(rt::running_threads().empty());
    QVERIFY(harness_->display().open_boxes().empty());
    QVERIFY(harness_->display().views().empty());
  }

 private:
  std::unique_ptr<DesktopHarness> harness_;
};

QTEST_MAIN(FaultTests)
#include "fault_tests.moc"
