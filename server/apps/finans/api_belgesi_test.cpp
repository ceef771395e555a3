#include "apps/finans/api_belgesi.h"

#include <gtest/gtest.h>

namespace {

TEST(EtiketEslesir, IfNoneMatchDegerleri) {
  const std::string etiket = "\"sha256-abc\"";
  struct Durum {
    const char* deger;
    bool eslesir;
  };
  const Durum durumlar[] = {
      {"\"sha256-abc\"", true},
      {"*", true},
      {"W/\"sha256-abc\"", true},              // weak comparison
      {"\"x\", \"sha256-abc\"", true},         // one of a list
      {" \"x\" ,\t\"sha256-abc\" ", true},     // blanks around entries
      {"", false},
      {"\"sha256-ab\"", false},
      {"sha256-abc", false},                   // unquoted is another tag
      {"\"sha256-abc\"x", false},
      {"w/\"sha256-abc\"", false},             // the weak marker is case-sensitive
      {"\"x\", \"y\"", false},
  };
  for (const auto& d : durumlar) {
    EXPECT_EQ(finans::EtiketEslesir(d.deger, etiket), d.eslesir) << d.deger;
  }
}

}  // namespace
