// The root module: session defaults, the shared-variables queue under its lock, and
// the values every thread has of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "classlib/error_class.h"
#include "modules/rundel/rundel.h"

namespace {

using namespace std::string_view_literals;

// Runs against state that outlives a test: the session texts and rights, the shared queue, and
// values that belong to the calling thread. The session is therefore reset before and after each
// case. Texts and rights are written with set() and read with get(), while the queue is reached
// through the handle from access(), which holds the lock as long as it lives. What a case stores
// in its own thread's file managers and request variables it puts back itself at its end.
class RundelTest : public ::testing::Test {
 protected:
  void SetUp() override { Rundel::reset_session(); }
  void TearDown() override { Rundel::reset_session(); }
};

TEST_F(RundelTest, ResetSessionBlanksEveryTextAndClearsRightsAndTheQueue) {
  Kevo::USUARIO.set("ANA"sv);
  Kevo::APLICACION.set("CORVENA"sv);
  Kevo::GRUPO.set("ADM"sv);
  Kevo::PROCESO.set("Ordav:TreeApp"sv);
  Kevo::CNFOPCION.set("2.1"sv);
  Kevo::OCULTAARBOL.set("1"sv);
  Kevo::A_ADI.set(1);
  Kevo::A_MOD.set(1);
  Kevo::A_BOR.set(1);
  Kevo::A_VERONLY.set(1);
  GLO::BOTON.set("S"sv);
  GLO::MODULO.set("TUV"sv);
  {
    // The block ends the handle's life, and with it the lock, before reset_session() has to clear
    // the same queue.
    auto q = GLO::QVARIA.access();
    q->buffer().KEYTEXT = "Modulo de Administracion";
    q->buffer().THREADNO = 7;
    q->add();
  }

  Rundel::reset_session();

  EXPECT_EQ(Kevo::USUARIO.get().view(), "");
  // A reset text has one of two shapes: some come back filled with spaces to their full width (12,
  // 4, 25, 60), others with no characters at all. A comparison with "" would fail on the padded
  // ones.
  EXPECT_EQ(Kevo::APLICACION.get().view(), std::string(12, ' '));
  EXPECT_EQ(Kevo::GRUPO.get().view(), std::string(4, ' '));
  EXPECT_EQ(Kevo::PROCESO.get().view(), std::string(25, ' '));
  EXPECT_EQ(Kevo::CNFOPCION.get().view(), std::string(60, ' '));
  EXPECT_EQ(Kevo::OCULTAARBOL.get().view(), "");
  for (auto* right : {&Kevo::A_ADI, &Kevo::A_MOD, &Kevo::A_BOR, &Kevo::A_VERONLY}) {
    EXPECT_EQ(right->get(), 0);
  }
  EXPECT_EQ(GLO::BOTON.get().view(), " ");
  EXPECT_EQ(GLO::MODULO.get().view(), "");
  auto q = GLO::QVARIA.access();
  EXPECT_EQ(q->records(), 0);
  EXPECT_EQ(int32_t{q->buffer().THREADNO}, 0);  // copied: the packed field is unaligned
  EXPECT_EQ(q->buffer().KEYTEXT.view(), "");
}

TEST_F(RundelTest, SessionTextsAreCutToTheirWidth) {
  GLO::MODULO.set("ANALISIS-LARGO"sv);
  EXPECT_EQ(GLO::MODULO.get().view(), "ANALISIS");  // 9 bytes: 8 characters and the end
  Kevo::GRUPO.set("ADMINISTRADORES"sv);
  EXPECT_EQ(Kevo::GRUPO.get().view(), "ADMI");
}

TEST_F(RundelTest, QueueSequencesHeldUnderTheLockAreNeverInterleaved) {
  // Each thread fills the one shared buffer, adds it and reads its own row back by
  // key. Without the lock held for the whole sequence another thread's fill lands in
  // between and the get returns a stranger's row (and ThreadSanitizer objects).
  constexpr int kThreads = 6;
  constexpr int kRounds = 100;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 1; t <= kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string key = "T" + std::to_string(t) + "-" + std::to_string(i);
        auto q = GLO::QVARIA.access();
        q->buffer().KEYTEXT = key;
        q->buffer().THREADNO = t;
        q->buffer().MARK = 1;
        q->add();
        q->sort([](const GLO::QVARIA_REC& r) { return r.KEYTEXT.view(); });
        // Wiped so that the check below can succeed only through the row the lookup fetched, not
        // through what the fill left in the buffer.
        q->buffer().THREADNO = 0;
        if (!q->get_by_key([](const GLO::QVARIA_REC& r) { return r.KEYTEXT.view(); }) ||
            q->buffer().THREADNO != t || q->buffer().KEYTEXT.view() != key) {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // 6 threads times 100 rounds gives 600 rows, so no add was lost either.
  EXPECT_EQ(GLO::QVARIA.access()->records(), kThreads * kRounds);
}

TEST_F(RundelTest, FileManagersAndRequestVariablesAreTheCallingThreadsOwn) {
  cl::ErrorClass mine;
  cl::ErrorClass theirs;
  Rundel::file_managers().front().SetErrors(&mine);
  Rundel::file_managers().back().SetErrors(&mine);
  Rundel::GLOBALREQUEST = 3;
  Rundel::VCRREQUEST = 9;

  const cl::FileManager* here = &Rundel::file_managers().front();
  const cl::FileManager* there = nullptr;
  // These start with values the thread must replace, so the nulls and zeros expected later prove
  // that it really read its own copies.
  cl::ErrorClass* seen_first = &mine;
  cl::ErrorClass* seen_last = &mine;
  int request_there = -1;
  int vcr_there = -1;
  std::thread other([&] {
    there = &Rundel::file_managers().front();
    seen_first = Rundel::file_managers().front().errors();
    seen_last = Rundel::file_managers().back().errors();
    Rundel::file_managers().front().SetErrors(&theirs);
    request_there = Rundel::GLOBALREQUEST;
    vcr_there = Rundel::VCRREQUEST;
    Rundel::GLOBALREQUEST = 5;
  });
  // The thread writes this function's locals through references, so they may be read only after
  // the join.
  other.join();

  EXPECT_NE(here, there);
  EXPECT_EQ(seen_first, nullptr);
  EXPECT_EQ(seen_last, nullptr);
  EXPECT_EQ(request_there, 0);
  EXPECT_EQ(vcr_there, 0);
  EXPECT_EQ(Rundel::file_managers().front().errors(), &mine);
  EXPECT_EQ(Rundel::GLOBALREQUEST, 3);
  EXPECT_EQ(&Rundel::file_managers()[1], &Rundel::file_managers()[1]);
  EXPECT_NE(&Rundel::file_managers().front(), &Rundel::file_managers()[1]);
  // The managers live on with this thread while `mine` ends with the function, so the pointers to
  // it are taken out first.
  Rundel::file_managers().front().SetErrors(nullptr);
  Rundel::file_managers().back().SetErrors(nullptr);
  Rundel::GLOBALREQUEST = 0;
  Rundel::VCRREQUEST = 0;
}

}  // namespace
