// Counts and groups answered from index keys alone (covered queries).

#include "depo/internal/sayim.h"

#include <map>
#include <utility>

#include "depo/internal/anahtar.h"
#include "depo/internal/imlec.h"
#include "depo/internal/kapsam.h"
#include "depo/internal/katalog.h"
#include "depo/internal/ortak.h"
#include "depo/internal/plan.h"
#include "depo/internal/sqlite.h"
#include "depo/toplama/boru_hatti.h"

namespace depo::ic {

Expected<std::optional<KapsamliSayim>> kapsamliSay(Baglanti& b, const KoleksiyonYapisi& kol, const NorvelMap& filtre,
                                                   const std::optional<std::string>& gerekenAlan) {
  using Sonuc = std::optional<KapsamliSayim>;
  // The candidates: counted indexes first, then indexes whose ranges narrow
  // the filter; a whole-index walk only when the document plan would read
  // the whole collection anyway.
  struct Aday {
    const IndexYapisi* idx;
    AnahtarFiltresi filtre;
    std::vector<Aralik> araliklar;
    int oncelik;
  };
  std::optional<Aday> en;
  const bool taramaPlani = planla(kol, filtre, {}).tur == Plan::Tur::tarama;
  for (const auto& idx : kol.indexler) {
    if (idx.kismiFiltre) continue;  // holds only some documents
    auto af = AnahtarFiltresi::Kur(idx, filtre);
    if (!af) continue;
    if (gerekenAlan && !af->alanSirasi(*gerekenAlan)) continue;
    auto araliklar = indexAraliklari(idx, filtre);
    const bool daraltir = araliklar.size() != 1 || !araliklar[0].alt.empty() || araliklar[0].ust;
    if (!daraltir && !taramaPlani && !idx.sayimli) continue;
    const int oncelik = (idx.sayimli ? 2 : 0) + (daraltir ? 1 : 0);
    if (!en || oncelik > en->oncelik) en = Aday{&idx, std::move(*af), std::move(araliklar), oncelik};
  }
  if (!en) return Sonuc();

  KapsamliSayim sonuc;
  sonuc.index = en->idx;
  const std::string sql = en->idx->sayimli ? "SELECT anahtar, n FROM " + sTablo(*en->idx) + " WHERE anahtar >= ?1"
                                           : "SELECT anahtar, count(*) FROM " + iTablo(*en->idx) + " WHERE anahtar >= ?1";
  for (const Aralik& a : en->araliklar) {
    auto kmt = b.hazirla(sql + (a.ust ? " AND anahtar < ?2" : "") + (en->idx->sayimli ? "" : " GROUP BY anahtar"));
    if (!kmt) return std::move(kmt).error();
    kmt->bagla(1, std::string_view(a.alt));
    if (a.ust) kmt->bagla(2, std::string_view(*a.ust));
    for (;;) {
      auto s = kmt->adim();
      if (!s) return std::move(s).error();
      if (!*s) break;
      auto degerler = en->filtre.coz(kmt->blob(0));
      if (!degerler) return Sonuc();
      if (!en->filtre.eslesir(*degerler)) continue;
      sonuc.anahtarlar.emplace_back(std::move(*degerler), kmt->tamsayi(1));
    }
  }
  return Sonuc(std::move(sonuc));
}

// A pipeline that starts with $match stages and a $group that counts
// (internal/kapsam.h), answered from index keys: the groups, then the rest
// of the pipeline over them. The grouped field must not be null or a number
// in any matching key (null and missing, or 1 and 1.0, are one key but the
// documents' values tell them apart), and a grouped field's $group must be
// followed by a $sort on _id, so that the order of the groups is the same
// whichever way they were made. nullopt: not covered.
Expected<std::optional<std::vector<NorvelMap>>> kapsamliGrup(Baglanti& b, const KoleksiyonYapisi& kol,
                                                             const NorvelListe& asamalar, const NorvelMap& filtre) {
  using Sonuc = std::optional<std::vector<NorvelMap>>;
  std::size_t g = 0;
  while (g < asamalar.size() && asamalar[g].map() && asamalar[g].map()->size() == 1 &&
         asamalar[g].map()->front().first == "$match")
    ++g;
  if (g >= asamalar.size()) return Sonuc();
  const NorvelMap* grupAsamasi = asamalar[g].map();
  if (!grupAsamasi || grupAsamasi->size() != 1 || grupAsamasi->front().first != "$group") return Sonuc();
  const NorvelMap* tanim = grupAsamasi->front().second.map();
  if (!tanim) return Sonuc();
  auto grup = sayimGrubu(*tanim);
  if (!grup) return Sonuc();
  if (grup->alan) {
    const NorvelMap* sonraki = g + 1 < asamalar.size() ? asamalar[g + 1].map() : nullptr;
    const NorvelMap* sira = sonraki && sonraki->size() == 1 && sonraki->front().first == "$sort"
                                ? sonraki->front().second.map()
                                : nullptr;
    if (!sira || sira->size() != 1 || sira->front().first != "_id") return Sonuc();
  }

  auto sayim = kapsamliSay(b, kol, filtre, grup->alan);
  if (!sayim) return std::move(sayim).error();
  if (!*sayim) return Sonuc();

  // Groups by the key bytes of the grouped value, in key order.
  std::map<std::string, std::pair<NorvelDeger, std::int64_t>> gruplar;
  std::optional<std::size_t> sira;
  if (grup->alan) {
    for (std::size_t i = 0; i < (*sayim)->index->alanlar.size(); ++i)
      if ((*sayim)->index->alanlar[i].yol == *grup->alan) sira = i;
  }
  for (auto& [degerler, n] : (*sayim)->anahtarlar) {
    if (!sira) {
      auto& [id, toplam] = gruplar[std::string()];
      id = grup->sabitId;
      toplam += n;
      continue;
    }
    const NorvelDeger& v = degerler[*sira];
    if (v.bosMu() || braket(v) == kBraketSayi) return Sonuc();
    auto& [id, toplam] = gruplar[anahtar(v)];
    id = v;
    toplam += n;
  }
  std::vector<NorvelMap> belgeler;
  belgeler.reserve(gruplar.size());
  for (auto& [_, grupDegeri] : gruplar) {
    if (grupDegeri.second == 0) continue;
    NorvelMap belge;
    belge.reserve(grup->toplamlar.size() + 1);
    belge.ekleSona("_id", std::move(grupDegeri.first));
    for (const auto& [ad, sabit] : grup->toplamlar) {
      auto t = sabitToplam(sabit, grupDegeri.second);
      if (!t) return Sonuc();
      belge.ekleSona(ad, std::move(*t));
    }
    belgeler.push_back(std::move(belge));
  }

  // The rest of the pipeline, over the groups, its own leading $match (if
  // any) included.
  NorvelListe kalan(asamalar.begin() + static_cast<std::ptrdiff_t>(g) + 1, asamalar.end());
  if (kalan.empty()) return Sonuc(std::move(belgeler));
  auto r = bellekteCalistir(kalan, std::move(belgeler));
  if (!r) return std::move(r).error();
  return Sonuc(std::move(*r));
}

}  // namespace depo::ic
