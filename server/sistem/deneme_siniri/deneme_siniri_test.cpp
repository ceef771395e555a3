// Attempt limits on a clock the test moves by hand.

#include "sistem/deneme_siniri/deneme_siniri.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace deneme_siniri {
namespace {

using std::chrono::seconds;

TEST(DenemeSiniri, BeklemeIkiKatinaCikarVeTavandaDurur) {
  DenemeSiniri s;
  Politika p;  // 5 failures, 900 s window, at most 900 s
  Saat::time_point t{};
  // The limit's own failure starts the first wait; each later one doubles it.
  const std::vector<int> kBeklenen = {0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 900, 900};
  for (std::size_t i = 0; i < kBeklenen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.bekleme("a", t), seconds(0)) << "each failure comes after the previous wait";
    EXPECT_EQ(s.say("a", p, t), seconds(kBeklenen[i]));
    EXPECT_EQ(s.bekleme("a", t), seconds(kBeklenen[i]));
    t += seconds(kBeklenen[i]);
  }
  EXPECT_EQ(s.bekleme("b", t), seconds(0)) << "another key is unaffected";
  s.temizle("a");
  EXPECT_EQ(s.bekleme("a", t), seconds(0)) << "a success clears the key";
  EXPECT_EQ(s.say("a", p, t), seconds(0)) << "and counting starts afresh";
}

TEST(DenemeSiniri, PencereDisindakiHatalarUnutulur) {
  DenemeSiniri s;
  Politika p;
  p.sinir = 3;
  p.pencere = seconds(60);
  Saat::time_point t{};
  EXPECT_EQ(s.say("a", p, t), seconds(0));
  EXPECT_EQ(s.say("a", p, t + seconds(59)), seconds(0));
  EXPECT_EQ(s.say("a", p, t + seconds(118)), seconds(1)) << "failures less than a window apart add up";
  // A quiet window after the wait ends forgets them.
  EXPECT_EQ(s.say("a", p, t + seconds(119 + 60)), seconds(0));
  EXPECT_EQ(s.say("a", p, t + seconds(180)), seconds(0));
  EXPECT_EQ(s.say("a", p, t + seconds(181)), seconds(1));
  // A partial second is rounded up: a client told 0 would come back at once.
  EXPECT_EQ(s.bekleme("a", t + seconds(181) + std::chrono::milliseconds(100)), seconds(1));
}

TEST(DenemeSiniri, SabitPencere) {
  DenemeSiniri s;
  Politika p;
  p.tur = Politika::Tur::sabit;
  p.sinir = 3;
  p.pencere = seconds(3600);
  Saat::time_point t{};
  EXPECT_EQ(s.say("adres", p, t), seconds(0));
  EXPECT_EQ(s.say("adres", p, t + seconds(100)), seconds(0));
  EXPECT_EQ(s.say("adres", p, t + seconds(600)), seconds(3000)) << "the rest of the hour from the first";
  EXPECT_EQ(s.bekleme("adres", t + seconds(3599)), seconds(1));
  EXPECT_EQ(s.bekleme("adres", t + seconds(3600)), seconds(0));
  EXPECT_EQ(s.say("adres", p, t + seconds(3600)), seconds(0)) << "a new hour";
}

TEST(DenemeSiniri, AnahtarSayisiSinirli) {
  DenemeSiniri s(3);
  Politika p;
  p.sinir = 1;
  Saat::time_point t{};
  for (const char* a : {"a", "b", "c"}) EXPECT_GT(s.say(a, p, t), seconds(0));
  EXPECT_GT(s.say("a", p, t), seconds(0));  // touched: now the newest
  EXPECT_GT(s.say("d", p, t), seconds(0));
  EXPECT_EQ(s.anahtarSayisi(), 3u);
  EXPECT_EQ(s.bekleme("b", t), seconds(0)) << "the least recently touched key went first";
  for (const char* a : {"a", "c", "d"}) EXPECT_GT(s.bekleme(a, t), seconds(0)) << a;
}

}  // namespace
}  // namespace deneme_siniri
