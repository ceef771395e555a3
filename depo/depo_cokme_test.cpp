// An acknowledged write survives the death of the process: a child writes in
// a loop and reports each acknowledged write through a pipe, the parent
// kills it with SIGKILL in the middle of the load and reopens the files.
#include "depo/depo.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

namespace depo {
namespace {

using norvel::NorvelDeger;
using norvel::NorvelMap;

// The child: inserts documents and updates the one before, forever. Each
// line it writes is an acknowledged write: "E <id>" insert, "G <id>" update.
[[noreturn]] void yazanCocuk(const std::string& dizin, int boru) {
  auto vt = Veritabani::Ac(dizin, "vt", AcmaSecenek{0});
  if (!vt) _exit(2);
  auto k = (*vt)->koleksiyon("k");
  if (!k->createIndexes({IndexTanim{NorvelMap{{"i", std::int32_t{1}}}, "", true, std::nullopt}})) _exit(3);
  std::string onceki;
  for (std::int32_t i = 0;; ++i) {
    NorvelMap b{{"i", i}, {"dolgu", std::string(300, 'x')}};
    auto id = k->insertOne(std::move(b));
    if (!id) _exit(4);
    std::string satir = "E " + id->oid()->Hex() + "\n";
    if (i > 0) {
      auto g = k->updateOne(NorvelMap{{"i", i - 1}}, NorvelMap{{"$set", NorvelMap{{"guncel", true}}}}, false);
      if (!g || g->degisen != 1) _exit(5);
      satir += "G " + onceki + "\n";
    }
    onceki = id->oid()->Hex();
    if (write(boru, satir.data(), satir.size()) != static_cast<ssize_t>(satir.size())) _exit(6);
  }
}

TEST(Cokme, OldurulenSurecinOnayladigiYazmalarKalir) {
  std::string dizin = (std::filesystem::temp_directory_path() / "depo_cokme_XXXXXX").string();
  ASSERT_NE(mkdtemp(dizin.data()), nullptr);
  int boru[2];
  ASSERT_EQ(pipe(boru), 0);
  pid_t cocuk = fork();
  ASSERT_GE(cocuk, 0);
  if (cocuk == 0) {
    close(boru[0]);
    yazanCocuk(dizin, boru[1]);
  }
  close(boru[1]);

  std::set<std::string> eklenen, guncellenen;
  FILE* okuyucu = fdopen(boru[0], "r");
  ASSERT_NE(okuyucu, nullptr);
  char satir[64];
  bool olduruldu = false;
  while (std::fgets(satir, sizeof satir, okuyucu)) {
    std::string s(satir);
    if (s.size() != 27) continue;  // "E " + 24 hex + "\n"
    (s[0] == 'E' ? eklenen : guncellenen).insert(s.substr(2, 24));
    if (!olduruldu && eklenen.size() >= 3000) {
      ASSERT_EQ(kill(cocuk, SIGKILL), 0);
      olduruldu = true;  // what is still in the pipe was acknowledged too
    }
  }
  std::fclose(okuyucu);
  int durum = 0;
  ASSERT_EQ(waitpid(cocuk, &durum, 0), cocuk);
  ASSERT_TRUE(WIFSIGNALED(durum)) << "the child ended by itself with status " << WEXITSTATUS(durum);
  ASSERT_GE(eklenen.size(), 3000u);

  // The file is a clean database.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dizin + "/vt.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
    sqlite3_finalize(s);
    sqlite3_close(db);
  }

  auto vt = Veritabani::Ac(dizin, "vt", AcmaSecenek{0});
  ASSERT_TRUE(vt) << vt.error().mesaj;
  auto k = (*vt)->koleksiyon("k");
  std::size_t kayip = 0, guncellemesiKayip = 0;
  for (const auto& hex : eklenen) {
    auto b = k->findOne(NorvelMap{{"_id", *norvel::ObjectId::HexOku(hex)}}, {});
    ASSERT_TRUE(b) << b.error().mesaj;
    if (!*b) {
      ++kayip;
      continue;
    }
    bool guncel = (*b)->bul("guncel") != nullptr;
    if (guncellenen.count(hex) && !guncel) ++guncellemesiKayip;
  }
  EXPECT_EQ(kayip, 0u);
  EXPECT_EQ(guncellemesiKayip, 0u);
  // At most the one write in flight went through without its report.
  auto n = k->countDocuments({});
  ASSERT_TRUE(n);
  EXPECT_GE(*n, static_cast<std::int64_t>(eklenen.size()));
  EXPECT_LE(*n, static_cast<std::int64_t>(eklenen.size()) + 1);
  // The index agrees with the documents.
  auto indexten = k->countDocuments(NorvelMap{{"i", NorvelMap{{"$gte", std::int32_t{0}}}}});
  ASSERT_TRUE(indexten);
  EXPECT_EQ(*indexten, *n);
  vt->reset();
  std::filesystem::remove_all(dizin);
}

}  // namespace
}  // namespace depo
