#pragma once
// The table of expression operators. Each source file of the expression
// language registers its operators here; the compiler looks names up in it.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "depo/ifade/internal/ifade_ic.h"

namespace depo::toplama {

using Argumanlar = std::vector<Deger>;

// An operator whose arguments are all evaluated before it runs.
using IslemFn = DegerSonuc (*)(Argumanlar& argumanlar, Baglam& b);
// An operator that reads its own argument shape (named fields, lazy
// evaluation, variables).
using OzelDerleyici = Expected<DugumPtr> (*)(std::string_view ad, const NorvelDeger& arguman, Kapsam& kapsam,
                                             int derinlik);

struct IslemTanimi {
  IslemFn fn = nullptr;
  int enAz = 0;
  int enCok = 0;  // -1: no upper bound
  OzelDerleyici ozel = nullptr;
};

// Keys are string literals, so views into them stay valid.
using IslemTablosu = std::unordered_map<std::string_view, IslemTanimi>;

void genelIslemleriEkle(IslemTablosu& tablo);  // ifade_islemler.cpp
void tarihIslemleriEkle(IslemTablosu& tablo);  // ifade_tarih.cpp

// The argument list of {$op: [a, b]} or {$op: a}, compiled, with MongoDB's
// arity messages.
Expected<std::vector<DugumPtr>> argumanlariDerle(std::string_view ad, const NorvelDeger& arguman, Kapsam& kapsam,
                                                 int derinlik, int enAz, int enCok);
DugumPtr islemDugumu(IslemFn fn, std::vector<DugumPtr> argumanlar);

// "Expression $x takes exactly 2 arguments. 3 were passed in." and friends.
DepoHata sayiHatasi(std::string_view ad, int enAz, int enCok, std::size_t verilen);

}  // namespace depo::toplama
