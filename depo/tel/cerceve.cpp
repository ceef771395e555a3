// The wire messages: OP_MSG with its body and document-sequence sections,
// and the legacy OP_QUERY handshake answered with OP_REPLY.

#include "depo/tel/internal/komut.h"

#include "norvel_map/bson.h"

namespace depo::tel {

using ic::hataBelgesi;
using ic::mapAl;
using ic::metinAl;

namespace {

constexpr std::int32_t kOpReply = 1;
constexpr std::int32_t kOpQuery = 2004;
constexpr std::int32_t kOpMsg = 2013;
constexpr std::uint32_t kChecksumVar = 1u << 0;
constexpr std::uint32_t kDahaGelecek = 1u << 1;

std::int32_t oku32(std::string_view s, std::size_t i) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<std::uint8_t>(s[i + k]);
  return static_cast<std::int32_t>(v);
}

void yaz32(std::string& s, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
}

void yaz64(std::string& s, std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  for (int k = 0; k < 8; ++k) s.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
}

DepoHata protokolHatasi(std::string mesaj) { return DepoHata{DepoKod::gecersiz, 2, std::move(mesaj)}; }

// A BSON document at `i` inside `s`: its bytes, bounds-checked.
Expected<std::string_view> belgeDilimi(std::string_view s, std::size_t i) {
  if (i + 5 > s.size()) return protokolHatasi("truncated BSON document in message");
  std::int32_t n = oku32(s, i);
  if (n < 5 || static_cast<std::size_t>(n) > s.size() - i) return protokolHatasi("bad BSON document length");
  return s.substr(i, static_cast<std::size_t>(n));
}

Expected<NorvelMap> belgeOku(std::string_view bayt) {
  auto b = norvel::BsonOku(bayt, kAzamiDerinlik + 20);
  if (!b) return DepoHata{DepoKod::gecersiz, 22, "invalid BSON: " + b.error().mesaj};
  return std::move(*b);
}

}  // namespace

Expected<std::optional<std::string>> KomutIsleyici::mesajIsle(std::string_view m, std::int32_t baglanti) {
  if (m.size() < 16) return protokolHatasi("message shorter than its header");
  const std::int32_t uzunluk = oku32(m, 0);
  if (uzunluk < 16 || static_cast<std::size_t>(uzunluk) != m.size()) return protokolHatasi("bad message length");
  const std::int32_t istekId = oku32(m, 4);
  const std::int32_t opKodu = oku32(m, 12);

  auto cevapBasligi = [&](std::string& c, std::int32_t op) {
    c.resize(4);
    yaz32(c, ic_->sonrakiIstek.fetch_add(1));
    yaz32(c, istekId);
    yaz32(c, op);
  };
  auto uzunlukYaz = [](std::string& c) {
    auto n = static_cast<std::uint32_t>(c.size());
    for (int k = 0; k < 4; ++k) c[static_cast<std::size_t>(k)] = static_cast<char>((n >> (8 * k)) & 0xFF);
  };

  if (opKodu == kOpMsg) {
    if (m.size() < 21) return protokolHatasi("OP_MSG without sections");
    const auto bayraklar = static_cast<std::uint32_t>(oku32(m, 16));
    // Only the two defined low bits may be set; others are required-to-understand.
    if (bayraklar & ~(kChecksumVar | kDahaGelecek | (1u << 16))) return protokolHatasi("unknown OP_MSG flag bits");
    std::size_t son = m.size() - ((bayraklar & kChecksumVar) ? 4 : 0);
    std::size_t i = 20;
    std::optional<NorvelMap> govde;
    std::vector<std::pair<std::string, NorvelListe>> diziler;
    // A well-framed message whose documents do not decode gets an error
    // reply; only a broken frame ends the connection.
    std::optional<DepoHata> icerikHatasi;
    bool govdeVar = false;
    while (i < son) {
      const auto tur = static_cast<std::uint8_t>(m[i++]);
      if (tur == 0) {
        auto dilim = belgeDilimi(m.substr(0, son), i);
        if (!dilim) return dilim.error();
        if (govdeVar) return protokolHatasi("OP_MSG with two body sections");
        govdeVar = true;
        auto b = belgeOku(*dilim);
        if (b) {
          govde = std::move(*b);
        } else if (!icerikHatasi) {
          icerikHatasi = b.error();
        }
        i += dilim->size();
      } else if (tur == 1) {
        if (i + 4 > son) return protokolHatasi("truncated document sequence");
        const std::int32_t boyut = oku32(m, i);
        if (boyut < 5 || static_cast<std::size_t>(boyut) > son - i) return protokolHatasi("bad document sequence size");
        const std::size_t bitis = i + static_cast<std::size_t>(boyut);
        std::size_t j = i + 4;
        const std::size_t nul = m.find('\0', j);
        if (nul == std::string_view::npos || nul >= bitis) return protokolHatasi("bad document sequence identifier");
        std::string kimlik(m.substr(j, nul - j));
        j = nul + 1;
        NorvelListe belgeler;
        while (j < bitis) {
          auto dilim = belgeDilimi(m.substr(0, bitis), j);
          if (!dilim) return dilim.error();
          auto b = belgeOku(*dilim);
          if (b) {
            belgeler.emplace_back(std::move(*b));
          } else if (!icerikHatasi) {
            icerikHatasi = b.error();
          }
          j += dilim->size();
        }
        diziler.emplace_back(std::move(kimlik), std::move(belgeler));
        i = bitis;
      } else {
        return protokolHatasi("unknown OP_MSG section kind " + std::to_string(tur));
      }
    }
    if (!govdeVar) return protokolHatasi("OP_MSG without a body section");
    NorvelMap sonuc;
    if (icerikHatasi) {
      sonuc = hataBelgesi(22, icerikHatasi->mesaj);
    } else {
      for (auto& [kimlik, belgeler] : diziler) govde->ayarla(kimlik, std::move(belgeler));
      std::string veritabani = metinAl(*govde, "$db");
      govde->sil("$db");
      sonuc = veritabani.empty() ? hataBelgesi(40571, "OP_MSG requests require a $db argument")
                                 : komut(veritabani, std::move(*govde), baglanti);
    }
    if (bayraklar & kDahaGelecek) return std::optional<std::string>();
    std::string c;
    cevapBasligi(c, kOpMsg);
    yaz32(c, 0);
    c.push_back('\0');
    norvel::BsonYaz(sonuc, c);
    uzunlukYaz(c);
    return std::optional<std::string>(std::move(c));
  }

  if (opKodu == kOpQuery) {
    // The legacy handshake: a command on "<db>.$cmd" answered with OP_REPLY.
    std::size_t i = 20;
    const std::size_t nul = m.find('\0', i);
    if (nul == std::string_view::npos || nul + 9 > m.size()) return protokolHatasi("bad OP_QUERY");
    std::string tamAd(m.substr(i, nul - i));
    i = nul + 1 + 8;  // numberToSkip, numberToReturn
    auto dilim = belgeDilimi(m, i);
    if (!dilim) return dilim.error();
    auto sorgu = belgeOku(*dilim);
    NorvelMap sonuc;
    const std::string ek = ".$cmd";
    if (!sorgu) {
      sonuc = hataBelgesi(22, sorgu.error().mesaj);
    } else if (tamAd.size() <= ek.size() || tamAd.compare(tamAd.size() - ek.size(), ek.size(), ek) != 0) {
      sonuc = hataBelgesi(115, "OP_QUERY is only supported for commands");
    } else {
      NorvelMap komutGovdesi = std::move(*sorgu);
      // A wrapped command: {$query: {...}, $readPreference: ...}.
      if (const NorvelMap* ic = mapAl(komutGovdesi, "$query")) komutGovdesi = *ic;
      if (const NorvelMap* ic = mapAl(komutGovdesi, "query"); ic && komutGovdesi.begin()->first == "query") {
        komutGovdesi = *ic;
      }
      sonuc = komut(tamAd.substr(0, tamAd.size() - ek.size()), std::move(komutGovdesi), baglanti);
    }
    std::string c;
    cevapBasligi(c, kOpReply);
    yaz32(c, 0);   // responseFlags
    yaz64(c, 0);   // cursorID
    yaz32(c, 0);   // startingFrom
    yaz32(c, 1);   // numberReturned
    norvel::BsonYaz(sonuc, c);
    uzunlukYaz(c);
    return std::optional<std::string>(std::move(c));
  }

  return protokolHatasi("unsupported opCode " + std::to_string(opKodu));
}

}  // namespace depo::tel
