// The client's address behind trusted proxies, and the proxy list setting.

#include "sistem/web/web.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace web {
namespace {

TEST(IstemciAdresi, VekilZinciri) {
  const std::vector<IpAraligi> vekiller = *IpAraliklariCoz("10.0.0.1, 192.168.0.0/16");
  struct Durum {
    const char* ad;
    const char* es;
    const char* xff;
    const char* beklenen;
  };
  constexpr Durum kDurumlar[] = {
      {"guvenilmeyen es: baslik okunmaz", "203.0.113.9", "1.2.3.4", "203.0.113.9"},
      {"vekil, tek adres", "10.0.0.1", "198.51.100.7", "198.51.100.7"},
      {"istemcinin uydurdugu sol taraf sayilmaz", "10.0.0.1", "6.6.6.6, 198.51.100.7", "198.51.100.7"},
      {"vekil zinciri atlanir", "10.0.0.1", "6.6.6.6, 198.51.100.7, 192.168.4.4, 10.0.0.1", "198.51.100.7"},
      {"hepsi guvenilir: en soldaki", "10.0.0.1", "192.168.1.1, 10.0.0.1", "192.168.1.1"},
      {"bos baslik: es", "10.0.0.1", "", "10.0.0.1"},
      {"bozuk girdi: son guvenilir adim", "10.0.0.1", "6.6.6.6, bozuk, 192.168.2.2", "192.168.2.2"},
      {"bozuk en sag girdi: es", "10.0.0.1", "198.51.100.7, x", "10.0.0.1"},
      {"bos girdiler atlanir", "10.0.0.1", "198.51.100.7, , ", "198.51.100.7"},
      {"IPv6 kanonik yazilir", "10.0.0.1", "2001:DB8:0:0::1", "2001:db8::1"},
      {"IPv4 kanonik yazilir", "10.0.0.1", "198.051.100.007", "198.51.100.7"},
      {"aralik sinirinin disi", "192.169.0.1", "1.2.3.4", "192.169.0.1"},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.ad);
    EXPECT_EQ(IstemciAdresiBul(d.es, d.xff, vekiller), d.beklenen);
  }
  // No trusted proxy at all: the header is never believed.
  EXPECT_EQ(IstemciAdresiBul("10.0.0.1", "198.51.100.7", {}), "10.0.0.1");
}

TEST(IstemciAdresi, VekilListesiCoz) {
  struct Durum {
    const char* metin;
    bool gecerli;
    std::size_t sayi;
  };
  constexpr Durum kDurumlar[] = {
      {"", true, 0},
      {" 10.0.0.1 ,127.0.0.1", true, 2},
      {"0.0.0.0/0", true, 1},
      {"10.0.0.0/8", true, 1},
      {"10.0.0.7/8", false, 0},  // host bits set
      {"10.0.0.1/33", false, 0},
      {"10.0.0", false, 0},
      {"256.0.0.1", false, 0},
      {"10.0.0.1/", false, 0},
      {"vekil.ornek", false, 0},
      {"::1", false, 0},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.metin);
    std::string hatali;
    auto liste = IpAraliklariCoz(d.metin, &hatali);
    ASSERT_EQ(liste.has_value(), d.gecerli);
    if (liste) {
      EXPECT_EQ(liste->size(), d.sayi);
    } else {
      EXPECT_FALSE(hatali.empty());
    }
  }
  auto ag = IpAraligiCoz("172.16.0.0/12");
  ASSERT_TRUE(ag);
  EXPECT_TRUE(ag->icerir(0xAC1FFFFF));   // 172.31.255.255
  EXPECT_FALSE(ag->icerir(0xAC200000));  // 172.32.0.0
}

}  // namespace
}  // namespace web
