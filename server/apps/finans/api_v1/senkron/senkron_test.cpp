#include "apps/finans/api_v1/senkron/senkron.h"

#include <gtest/gtest.h>

#include <limits>

#include "apps/finans/api_v1/senkron/imlec.h"

namespace senkron {
namespace {

TEST(Rfc3339Oku, KabulVeRet) {
  struct Durum {
    const char* metin;
    std::optional<std::int64_t> ms;
  };
  const Durum kDurumlar[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T12:34:56Z", 1709210096000},
      {"2024-02-29T12:34:56.789Z", 1709210096789},
      // Finer digits are cut to the millisecond, as a stored date compares.
      {"2024-02-29T12:34:56.7899999Z", 1709210096789},
      {"2024-02-29T15:34:56.5+03:00", 1709210096500},
      {"2024-02-29T09:04:56-03:30", 1709210096000},
      {"1969-12-31T23:59:59.9995Z", -1},
      {"0001-01-01T00:00:00Z", -62135596800000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01 00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00", std::nullopt},
      {"2024-01-01T00:00:00z", std::nullopt},
      {"2024-01-01T00:00:00.Z", std::nullopt},
      {"2024-01-01T00:00:00+0300", std::nullopt},
      {"2024-01-01T00:00:00Zx", std::nullopt},
      {"", std::nullopt},
      {"dun", std::nullopt},
  };
  for (const auto& d : kDurumlar) {
    SCOPED_TRACE(d.metin);
    auto t = rfc3339Oku(d.metin);
    ASSERT_EQ(t.has_value(), d.ms.has_value());
    if (t) {
      EXPECT_EQ(t->ms, *d.ms);
    }
  }
}

TEST(Imlec, YazilaniOkurBaskasiniReddeder) {
  const auto sistem = *norvel::ObjectId::HexOku("0123456789abcdef01234567");
  const auto son = *norvel::ObjectId::HexOku("fedcba9876543210fedcba98");
  const Imlec kDonenler[] = {
      {sistem, 0, std::nullopt},
      {sistem, 42, son},
      {sistem, std::numeric_limits<std::int64_t>::max(), std::nullopt},
  };
  for (const auto& i : kDonenler) {
    SCOPED_TRACE(imlecYaz(i));
    EXPECT_EQ(imlecOku(imlecYaz(i)), std::optional<Imlec>(i));
  }
  const char* kReddedilenler[] = {
      "",
      "1",
      "1.0123456789abcdef01234567",
      "1.0123456789abcdef01234567.",
      "1.0123456789ABCDEF01234567.5",
      "1.0123456789abcdef0123456.5",
      "2.0123456789abcdef01234567.5",
      "1.0123456789abcdef01234567.+5",
      "1.0123456789abcdef01234567.-5",
      "1.0123456789abcdef01234567.05",
      "1.0123456789abcdef01234567.9223372036854775808",
      "1.0123456789abcdef01234567.5.fedcba9876543210fedcba9",
      "1.0123456789abcdef01234567.5.fedcba9876543210fedcba98.1",
      "1.0123456789abcdef01234567.5 ",
      "1..0123456789abcdef01234567.5",
  };
  for (const char* metin : kReddedilenler) {
    SCOPED_TRACE(metin);
    EXPECT_FALSE(imlecOku(metin).has_value());
  }
}

}  // namespace
}  // namespace senkron
