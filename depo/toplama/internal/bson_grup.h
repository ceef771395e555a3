#pragma once
// The compiled form of BsonGrup's plan, shared by the pipeline compiler
// (which decides whether a pipeline has the shape) and the run.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "depo/toplama/internal/birikim.h"
#include "depo/ifade/internal/ifade_ic.h"

namespace depo {

struct BoruHatti::BsonPlani {
  // The fields read, as a tree of path parts below the document; a node
  // with a slot keeps the element found there for the conditions, the key
  // or an accumulator.
  struct Dugum {
    std::string ad;
    int yuva = -1;
    std::size_t no = 0;  // of the node, for the repeated-key check
    std::vector<Dugum> alt;
  };
  enum class Islec { esit, buyuk, buyukEsit, kucuk, kucukEsit, icinde };
  // One condition of the filter on the value of a top-level field.
  struct Kosul {
    int yuva = -1;
    Islec islec = Islec::esit;
    bool degil = false;  // $ne: the negation of equality
    norvel::NorvelDeger d;
    bool metin = false;  // d is a string
    bool nan = false;    // d is NaN
    // $in (with degil, $nin): the strings and the other values of the
    // list, each sorted, and whether it holds null.
    std::vector<std::string> metinler;
    std::vector<norvel::NorvelDeger> degerler;
    bool nullVar = false;
  };
  // The key or one accumulator's input: a slot, or a constant.
  struct Girdi {
    int yuva = -1;
    toplama::Deger sabit;
  };

  Dugum kok;
  std::size_t dugumSayisi = 0;
  std::size_t yuvaSayisi = 0;
  std::vector<Kosul> kosullar;
  Girdi anahtar;
  // A key written as a document of field paths and constants ({t: "$tur",
  // y: "$yil"}): its fields in order; `anahtar` is then unused.
  bool bilesikAnahtar = false;
  std::vector<std::pair<std::string, Girdi>> anahtarAlanlari;
  std::vector<Girdi> girdiler;  // one per accumulator, in their order
  // A $count stage instead of $group: only the matches are counted, into
  // this field.
  std::optional<std::string> sayimAlani;
  // The general path for the documents the bytes do not decide.
  toplama::DugumPtr id;
  std::shared_ptr<const std::vector<toplama::BirikimTanimi>> tanimlar;
  // The stages after the leading $match: the $group, then the rest.
  std::shared_ptr<const std::vector<std::unique_ptr<BoruHatti::Asama>>> asamalar;
};

namespace toplama {

// The plan for a pipeline whose first stage after the leading $match (whose
// merged filter is `filtre`) is the $group defined by `grupTanimi` and
// compiled to `id` and `tanimlar`; nullptr when it is not of BsonGrup's
// shape.
std::shared_ptr<const BoruHatti::BsonPlani> bsonPlaniKur(
    const NorvelMap& filtre, const NorvelMap& grupTanimi, DugumPtr id,
    std::shared_ptr<const std::vector<BirikimTanimi>> tanimlar,
    std::shared_ptr<const std::vector<std::unique_ptr<BoruHatti::Asama>>> asamalar);

// The plan for a pipeline whose first stage after the leading $match is
// {$count: alan}; nullptr when the filter is not of BsonGrup's shape.
std::shared_ptr<const BoruHatti::BsonPlani> bsonSayimPlaniKur(
    const NorvelMap& filtre, const std::string& alan,
    std::shared_ptr<const std::vector<std::unique_ptr<BoruHatti::Asama>>> asamalar);

// Runs stages [ilk, end) of `asamalar` over `belgeler` and collects the
// result as BoruHatti::calistir does (code 16389 past the size limit).
Expected<std::vector<NorvelMap>> asamalardanGecir(const std::vector<std::unique_ptr<BoruHatti::Asama>>& asamalar,
                                                  std::size_t ilk, std::vector<NorvelMap> belgeler);

}  // namespace toplama
}  // namespace depo
