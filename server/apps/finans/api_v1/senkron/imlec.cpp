// Cursor-mode pull. The order is (change number, _id) over the documents of
// one system; a page reads on from the cursor in that order.
//
// Why this cannot skip a change (numbers and their two rules: ortak/degisim.h):
// a page first reads the system's largest number M and sets the bound
// B = M + 1. It then numbers every document that still carries a token (a
// writer in flight, or one that died before numbering) or has no number at
// all (records written before numbering existed, the personal system of a
// sign-up): each such document either gets a number now or its content has
// changed meanwhile. After that, any numbering still in flight somewhere
// (another process, another puller) either fails or produces a number of at
// least B, because whoever numbers reads the content and then the largest
// number, both after this page's scan. So once this page has read, nothing
// will ever appear below B that the page did not see: a page may move its
// position up to B - 1 without skipping anything. A page cut by the limit
// stops at its last document below B; a complete page also returns what
// still carries a token (content committed but not yet numbered) and sets
// the position to B - 1. Documents numbered B or above come again in the
// next page: a client applies pages idempotently by _id.
//
// No clock is read, so the servers' clocks need not agree, and only single-
// document atomic updates are used (no transactions, no change streams).
// A page that had to number leftovers itself answers dahaFazlaVar true, so
// that a quiet system's next pull, not a later one, returns nothing.

#include "apps/finans/api_v1/senkron/imlec.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "apps/finans/api_v1/ortak/degisim.h"

namespace senkron {

namespace {

using finans_degisim::kJeton;
using finans_degisim::kNumara;
using norvel::NorvelDeger;
using norvel::NorvelListe;
using norvel::NorvelMap;
using norvel::ObjectId;
using norvel_mongo::BulSecenek;
using norvel_mongo::Expected;
using norvel_mongo::Koleksiyon;

// Documents left to number that one page takes on. A page that finds more
// numbers this many, moves nowhere and says there is more.
constexpr std::int64_t kOnarimSiniri = 5000;

NorvelMap siralama() { return NorvelMap{{kNumara, std::int32_t{1}}, {"_id", std::int32_t{1}}}; }

std::int64_t numaraOf(const norvel::NorvelHamBelge& belge) {
  const std::optional<NorvelDeger> n = norvel::HamAlan(belge, kNumara);
  if (!n) return 0;
  if (const auto* i = n->al<std::int64_t>()) return *i;
  if (const auto* i = n->al<std::int32_t>()) return *i;
  return 0;
}

ObjectId idOf(const NorvelMap& belge) {
  const NorvelDeger* id = belge.bul("_id");
  return id && id->oid() ? *id->oid() : ObjectId{};
}
ObjectId idOf(const norvel::NorvelHamBelge& belge) {
  const std::optional<NorvelDeger> id = norvel::HamAlan(belge, "_id");
  return id && id->oid() ? *id->oid() : ObjectId{};
}

// A find of documents kept as their stored bytes that fails as a whole, as
// find does, when the read breaks off.
Expected<std::vector<norvel::NorvelHamBelge>> hamBul(Koleksiyon& finans, const NorvelMap& filtre,
                                                     const BulSecenek& secenek) {
  auto r = finans.findHamKismi(filtre, secenek);
  if (!r) return std::move(r).error();
  if (r->yarida) return std::move(*r->yarida);
  return std::move(r->belgeler);
}

// Documents still carrying a token, and documents without a number. (The
// latter leaves the token to the caller: with both fields in the filter the
// embedded store would walk the token index, where every numbered document
// sits under null.)
NorvelMap jetonluFiltre(const ObjectId& sistemId) {
  return NorvelMap{{"sistemId", sistemId}, {kJeton, NorvelMap{{"$gt", ""}}}};
}
NorvelMap numarasizFiltre(const ObjectId& sistemId) {
  return NorvelMap{{"sistemId", sistemId}, {kNumara, NorvelDeger()}};
}

struct Onarim {
  std::int64_t numaralanan = 0;
  bool eksik = false;  // more were waiting than one page takes on
};

// Numbers what the writers left: the documents found are read first, the
// largest number after them.
Expected<Onarim> onar(Koleksiyon& finans, const ObjectId& sistemId) {
  BulSecenek secenek;
  secenek.limit = kOnarimSiniri;
  auto jetonlu = finans.find(jetonluFiltre(sistemId), secenek);
  if (!jetonlu) return jetonlu.error();
  auto numarasiz = finans.find(numarasizFiltre(sistemId), secenek);
  if (!numarasiz) return numarasiz.error();
  Onarim sonuc;
  sonuc.eksik = static_cast<std::int64_t>(jetonlu->size()) >= kOnarimSiniri ||
                static_cast<std::int64_t>(numarasiz->size()) >= kOnarimSiniri;
  if (jetonlu->empty() && numarasiz->empty()) return sonuc;

  auto en = finans_degisim::EnBuyukNumara(finans, sistemId);
  if (!en) return en.error();
  const NorvelMap numarala{{"$set", NorvelMap{{kNumara, *en + 1}}}, {"$unset", NorvelMap{{kJeton, ""}}}};

  // Per token: the update applies only while a document still carries the
  // token it was read with, i.e. still holds the content that was read.
  std::map<std::string, NorvelListe> jetonlar;
  for (const auto& b : *jetonlu) {
    const NorvelDeger* j = b.bul(kJeton);
    if (j && j->metin()) jetonlar[*j->metin()].emplace_back(idOf(b));
  }
  for (auto& [jeton, idler] : jetonlar) {
    auto r = finans.updateMany(
        NorvelMap{{"sistemId", sistemId}, {"_id", NorvelMap{{"$in", std::move(idler)}}}, {kJeton, jeton}}, numarala,
        false);
    if (!r) return r.error();
    sonuc.numaralanan += r->degisen;
  }
  // Without a token, a change to such a document would have brought one:
  // still having neither means still holding what was read. (Those with a
  // token were numbered above.)
  NorvelListe idler;
  for (const auto& b : *numarasiz) {
    if (!b.bul(kJeton)) idler.emplace_back(idOf(b));
  }
  if (!idler.empty()) {
    NorvelMap filtre{{"_id", NorvelMap{{"$in", std::move(idler)}}}, {"sistemId", sistemId}, {kNumara, NorvelDeger()},
                     {kJeton, NorvelDeger()}};
    auto r = finans.updateMany(filtre, numarala, false);
    if (!r) return r.error();
    sonuc.numaralanan += r->degisen;
  }
  return sonuc;
}

void turEkle(NorvelMap& filtre, const NorvelDeger& turKosulu) {
  if (!turKosulu.bosMu()) filtre.ayarla("tur", turKosulu);
}

// The {$in: [...]} of `turler` on one document (null: every type).
bool turUyar(const norvel::NorvelHamBelge& belge, const NorvelDeger& turKosulu) {
  if (turKosulu.bosMu()) return true;
  const NorvelDeger tur = norvel::HamAlan(belge, "tur").value_or(NorvelDeger());
  const NorvelListe& izinli = *turKosulu.map()->bul("$in")->liste();
  return std::find(izinli.begin(), izinli.end(), tur) != izinli.end();
}

bool hexMi(std::string_view s) {
  return s.size() == 24 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::string imlecYaz(const Imlec& imlec) {
  std::string s = "1." + imlec.sistemId.Hex() + "." + std::to_string(imlec.numara);
  if (imlec.sonId) s += "." + imlec.sonId->Hex();
  return s;
}

std::optional<Imlec> imlecOku(std::string_view metin) {
  std::vector<std::string_view> parcalar;
  while (true) {
    auto nokta = metin.find('.');
    parcalar.push_back(metin.substr(0, nokta));
    if (nokta == std::string_view::npos) break;
    metin.remove_prefix(nokta + 1);
  }
  if ((parcalar.size() != 3 && parcalar.size() != 4) || parcalar[0] != "1" || !hexMi(parcalar[1])) {
    return std::nullopt;
  }
  Imlec imlec;
  imlec.sistemId = *ObjectId::HexOku(parcalar[1]);
  const std::string_view n = parcalar[2];
  // Digits only, no sign, no leading zero: exactly what imlecYaz writes.
  if (n.empty() || n.size() > 19 || (n.size() > 1 && n[0] == '0') ||
      !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  auto [son, hata] = std::from_chars(n.data(), n.data() + n.size(), imlec.numara);
  if (hata != std::errc() || son != n.data() + n.size()) return std::nullopt;
  if (parcalar.size() == 4) {
    if (!hexMi(parcalar[3])) return std::nullopt;
    imlec.sonId = *ObjectId::HexOku(parcalar[3]);
  }
  return imlec;
}

Expected<ImlecSayfasi> imlecSayfasi(Koleksiyon& finans, const Imlec& baslangic, const NorvelDeger& turKosulu,
                                    std::int64_t limit) {
  const ObjectId& sistemId = baslangic.sistemId;
  auto en = finans_degisim::EnBuyukNumara(finans, sistemId);
  if (!en) return en.error();
  const std::int64_t sinir = *en + 1;  // B

  auto onarim = onar(finans, sistemId);
  if (!onarim) return onarim.error();
  if (onarim->eksik) {
    // The scan did not see everything waiting: nothing below B is sure yet.
    return ImlecSayfasi{{}, baslangic, true};
  }

  // Read before the page itself: what still carries a token now has content
  // that no number shows yet (its writer is between its change and its
  // number). A complete page brings it along.
  BulSecenek bekleyenSecenek;
  bekleyenSecenek.limit = limit < std::numeric_limits<std::int64_t>::max() ? limit + 1 : limit;
  std::vector<norvel::NorvelHamBelge> bekleyenler;
  // The type condition is applied here rather than in the query: with it,
  // the store would rather walk the (tur, sistemId) index over every record
  // of those types than the few waiting ones.
  for (const NorvelMap& filtre :
       {jetonluFiltre(sistemId), numarasizFiltre(sistemId)}) {
    auto r = hamBul(finans, filtre, bekleyenSecenek);
    if (!r) return r.error();
    for (auto& b : *r) {
      if (turUyar(b, turKosulu)) bekleyenler.push_back(std::move(b));
    }
  }

  std::vector<norvel::NorvelHamBelge> sayfa;
  BulSecenek secenek;
  secenek.siralama = siralama();
  if (baslangic.sonId) {
    NorvelMap filtre{
        {"sistemId", sistemId}, {kNumara, baslangic.numara}, {"_id", NorvelMap{{"$gt", *baslangic.sonId}}}};
    turEkle(filtre, turKosulu);
    secenek.limit = limit;
    auto r = hamBul(finans, filtre, secenek);
    if (!r) return r.error();
    sayfa = std::move(*r);
  }
  if (static_cast<std::int64_t>(sayfa.size()) < limit) {
    NorvelMap filtre{{"sistemId", sistemId}, {kNumara, NorvelMap{{"$gt", baslangic.numara}}}};
    turEkle(filtre, turKosulu);
    secenek.limit = limit - static_cast<std::int64_t>(sayfa.size());
    auto r = hamBul(finans, filtre, secenek);
    if (!r) return r.error();
    for (auto& b : *r) sayfa.push_back(std::move(b));
  }

  ImlecSayfasi sonuc;
  const bool kesildi = static_cast<std::int64_t>(sayfa.size()) >= limit;
  if (!kesildi && onarim->numaralanan == 0) {
    std::set<ObjectId> gorulen;
    for (const auto& b : sayfa) gorulen.insert(idOf(b));
    std::vector<norvel::NorvelHamBelge> ek;
    for (auto& b : bekleyenler) {
      if (gorulen.insert(idOf(b)).second) ek.push_back(std::move(b));
    }
    if (static_cast<std::int64_t>(sayfa.size() + ek.size()) <= limit) {
      for (auto& b : ek) sayfa.push_back(std::move(b));
      sonuc.belgeler = std::move(sayfa);
      sonuc.sonraki = Imlec{sistemId, sinir - 1, std::nullopt};
      sonuc.dahaFazlaVar = false;
      return sonuc;
    }
  }

  // Cut: only what lies below B is final.
  std::size_t k = 0;
  while (k < sayfa.size() && numaraOf(sayfa[k]) < sinir) ++k;
  if (kesildi && k == sayfa.size() && k > 0) {
    sonuc.sonraki = Imlec{sistemId, numaraOf(sayfa[k - 1]), idOf(sayfa[k - 1])};
  } else {
    // The page holds every document between the position and B. (A cursor
    // beyond B was not written by this server for this system's numbers; it
    // stays where it is.)
    sonuc.sonraki = sinir - 1 >= baslangic.numara ? Imlec{sistemId, sinir - 1, std::nullopt} : baslangic;
  }
  sayfa.resize(k);
  sonuc.belgeler = std::move(sayfa);
  sonuc.dahaFazlaVar = true;
  return sonuc;
}

}  // namespace senkron
