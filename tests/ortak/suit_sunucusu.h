#pragma once
// A fixture whose suite shares one server. The suite names its settings in
// a static `ayarla(SunucuSecenek&)`:
//
//   class KucukButce : public norvel_test::SuitSunucusu<KucukButce> {
//    public:
//     static void ayarla(norvel_test::SunucuSecenek& s) { s.ayarlar["..."] = "..."; }
//   };
//
// A server that does not start fails every test of the suite with its
// reason (a throw out of SetUpTestSuite would only mark them skipped).

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <utility>

#include "tests/ortak/test_sunucu.h"

namespace norvel_test {

template <class Suit>
class SuitSunucusu : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The tests write to connections the server may already have closed.
    std::signal(SIGPIPE, SIG_IGN);
    SunucuSecenek secenek;
    Suit::ayarla(secenek);
    sunucu_ = SuitIcinBaslat(std::move(secenek), kurulumHatasi_);
  }
  static void TearDownTestSuite() { sunucu_.reset(); }
  void SetUp() override { ASSERT_NE(sunucu_, nullptr) << kurulumHatasi_; }

  static TestSunucusu& sunucu() { return *sunucu_; }
  static Istemci istemci() { return sunucu_->istemci(); }
  // The server still answers GET /health (after a hostile request).
  static void saglikliMi() {
    auto istemci = sunucu_->istemci();
    EXPECT_EQ(istemci.istek("GET", "/health").durum, 200) << "sunucu ciktisi:\n" << sunucu_->stderrMetni();
  }

  inline static std::unique_ptr<TestSunucusu> sunucu_;
  inline static std::string kurulumHatasi_;
};

}  // namespace norvel_test
