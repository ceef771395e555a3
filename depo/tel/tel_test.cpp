#include "depo/tel/tel.h"

#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace depo::tel {
namespace {

// bson_t carries an alignment attribute, so it is wrapped rather than held
// in a unique_ptr.
class Bson {
 public:
  explicit Bson(const char* json) {
    bson_error_t hata;
    if (!bson_init_from_json(&b_, json, -1, &hata)) ADD_FAILURE() << hata.message << " in " << json;
  }
  Bson() { bson_init(&b_); }
  ~Bson() { bson_destroy(&b_); }
  Bson(const Bson&) = delete;
  Bson& operator=(const Bson&) = delete;
  bson_t* get() { return &b_; }

 private:
  bson_t b_;
};

// One wire server for the whole test program, on a free loopback port.
class TelSunucusu : public ::testing::Environment {
 public:
  static int port() { return port_; }

  void SetUp() override {
    dizin_ = std::filesystem::temp_directory_path() / ("norvel-tel-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dizin_);
    std::mutex m;
    std::condition_variable cv;
    std::thread([this, &m, &cv] {
      SunucuAyar ayar;
      ayar.dizin = dizin_.string();
      ayar.port = 0;
      std::string hata = sun(ayar, [&](int p) {
        std::lock_guard k(m);
        port_ = p;
        cv.notify_all();
      });
      ADD_FAILURE() << hata;
    }).detach();
    std::unique_lock k(m);
    ASSERT_TRUE(cv.wait_for(k, std::chrono::seconds(10), [] { return port_ != 0; }));
    mongoc_init();
  }
  void TearDown() override {
    mongoc_cleanup();
    std::error_code hk;
    std::filesystem::remove_all(dizin_, hk);
  }

 private:
  static inline int port_ = 0;
  std::filesystem::path dizin_;
};

const auto* const kOrtam = ::testing::AddGlobalTestEnvironment(new TelSunucusu);

class Tel : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string uri = "mongodb://127.0.0.1:" + std::to_string(TelSunucusu::port()) + "/?serverSelectionTimeoutMS=5000";
    istemci_ = mongoc_client_new(uri.c_str());
    ASSERT_NE(istemci_, nullptr);
    const auto* bilgi = ::testing::UnitTest::GetInstance()->current_test_info();
    kol_ = mongoc_client_get_collection(istemci_, "teldb", bilgi->name());
  }
  void TearDown() override {
    if (kol_) mongoc_collection_destroy(kol_);
    if (istemci_) mongoc_client_destroy(istemci_);
  }
  mongoc_client_t* istemci_ = nullptr;
  mongoc_collection_t* kol_ = nullptr;
};

TEST_F(Tel, ImlecBirdenCokGetMoreIleTukenir) {
  for (int i = 0; i < 250; ++i) {
    std::string json = "{\"_id\": " + std::to_string(i) + ", \"n\": " + std::to_string(i % 7) + "}";
    Bson belge(json.c_str());
    bson_error_t hata;
    ASSERT_TRUE(mongoc_collection_insert_one(kol_, belge.get(), nullptr, nullptr, &hata)) << hata.message;
  }
  Bson filtre("{\"n\": {\"$gte\": 0}}");
  Bson secenek("{\"sort\": {\"_id\": 1}, \"batchSize\": 40}");
  mongoc_cursor_t* imlec = mongoc_collection_find_with_opts(kol_, filtre.get(), secenek.get(), nullptr);
  const bson_t* belge;
  int beklenen = 0;
  while (mongoc_cursor_next(imlec, &belge)) {
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init_find(&it, belge, "_id"));
    EXPECT_EQ(bson_iter_as_int64(&it), beklenen);
    ++beklenen;
  }
  bson_error_t hata;
  EXPECT_FALSE(mongoc_cursor_error(imlec, &hata)) << hata.message;
  mongoc_cursor_destroy(imlec);
  EXPECT_EQ(beklenen, 250);

  Bson sayFiltre("{\"n\": 3}");
  EXPECT_EQ(mongoc_collection_count_documents(kol_, sayFiltre.get(), nullptr, nullptr, nullptr, &hata), 36)
      << hata.message;
}

TEST_F(Tel, TekrarAnahtar11000IleGelir) {
  std::string json = std::string("{\"createIndexes\": \"") +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                     "\", \"indexes\": [{\"key\": {\"kullaniciAdi\": 1}, \"name\": \"kullaniciAdi_1\", "
                     "\"unique\": true}]}";
  Bson komut(json.c_str());
  bson_error_t hata;
  ASSERT_TRUE(mongoc_client_command_simple(istemci_, "teldb", komut.get(), nullptr, nullptr, &hata)) << hata.message;

  Bson a("{\"kullaniciAdi\": \"ali\"}");
  ASSERT_TRUE(mongoc_collection_insert_one(kol_, a.get(), nullptr, nullptr, &hata)) << hata.message;
  Bson b("{\"kullaniciAdi\": \"ali\"}");
  EXPECT_FALSE(mongoc_collection_insert_one(kol_, b.get(), nullptr, nullptr, &hata));
  EXPECT_EQ(hata.code, 11000u);
  EXPECT_NE(std::string(hata.message).find("E11000 duplicate key error"), std::string::npos) << hata.message;
  EXPECT_NE(std::string(hata.message).find("kullaniciAdi_1"), std::string::npos) << hata.message;
}

TEST_F(Tel, GuncelleUpsertVeSil) {
  bson_error_t hata;
  Bson yanit;
  Bson filtre("{\"k\": \"x\"}");
  Bson guncelleme("{\"$inc\": {\"n\": 1}}");
  Bson upsert("{\"upsert\": true}");
  ASSERT_TRUE(mongoc_collection_update_one(kol_, filtre.get(), guncelleme.get(), upsert.get(), yanit.get(), &hata))
      << hata.message;
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init_find(&it, yanit.get(), "upsertedCount"));
  EXPECT_EQ(bson_iter_as_int64(&it), 1);

  Bson yanit2;
  ASSERT_TRUE(mongoc_collection_update_many(kol_, filtre.get(), guncelleme.get(), nullptr, yanit2.get(), &hata));
  ASSERT_TRUE(bson_iter_init_find(&it, yanit2.get(), "modifiedCount"));
  EXPECT_EQ(bson_iter_as_int64(&it), 1);

  Bson yanit3;
  ASSERT_TRUE(mongoc_collection_delete_many(kol_, filtre.get(), nullptr, yanit3.get(), &hata)) << hata.message;
  ASSERT_TRUE(bson_iter_init_find(&it, yanit3.get(), "deletedCount"));
  EXPECT_EQ(bson_iter_as_int64(&it), 1);
}

TEST_F(Tel, BilinmeyenKomutVeAsamaSunucuMetniyle) {
  bson_error_t hata;
  Bson komut("{\"yokBoyleBirKomut\": 1}");
  Bson yanit;
  EXPECT_FALSE(mongoc_client_command_simple(istemci_, "teldb", komut.get(), nullptr, yanit.get(), &hata));
  EXPECT_EQ(hata.code, 59u);

  Bson boruHatti("[{\"$yok\": {}}]");
  mongoc_cursor_t* imlec = mongoc_collection_aggregate(kol_, MONGOC_QUERY_NONE, boruHatti.get(), nullptr, nullptr);
  const bson_t* belge;
  EXPECT_FALSE(mongoc_cursor_next(imlec, &belge));
  ASSERT_TRUE(mongoc_cursor_error(imlec, &hata));
  EXPECT_EQ(hata.code, 40324u);
  EXPECT_NE(std::string(hata.message).find("Unrecognized pipeline stage name: '$yok'"), std::string::npos)
      << hata.message;
  mongoc_cursor_destroy(imlec);
}

}  // namespace
}  // namespace depo::tel
