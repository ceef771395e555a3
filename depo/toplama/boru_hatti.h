#pragma once
// The aggregation pipeline: compiled once, then run over a stream of input
// documents. The storage layer pushes a leading $match (and a following $sort
// / $limit it can serve from an index) down to its own query; the pipeline
// runs the rest.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "depo/sozluk/hata.h"
#include "depo/ifade/ifade.h"
#include "norvel_map/norvel_map.h"

namespace depo {

// Pulls the next input document; nullopt at the end.
using BelgeKaynagi = std::function<Expected<std::optional<norvel::NorvelMap>>()>;

class BsonGrup;

class BoruHatti {
 public:
  // Refuses unknown stages ("Unrecognized pipeline stage name: '$foo'"
  // code 40324), stages the store does not run ($lookup, $graphLookup,
  // $unionWith, $out, $merge: "$lookup is not supported by the embedded
  // store"), a stage object with other than one key ("A pipeline stage
  // definition object must contain exactly one field." code 40323),
  // unknown expression operators ("Unrecognized expression '$foo'" code
  // 168, inside $project prefixed "Invalid $project :: caused by :: "),
  // unknown accumulators ("unknown group operator '$foo'" code 15952), and
  // definitions nested deeper than 200 levels (DepoKod::sinir). A
  // compiled pipeline is immutable: several threads may run it at once.
  static Expected<BoruHatti> Derle(const norvel::NorvelListe& asamalar);

  // The filter of the leading $match stages merged with $and (empty when the
  // pipeline does not start with $match). Storage applies it itself; `calistir`
  // then skips those stages.
  const norvel::NorvelMap& baslangicFiltresi() const noexcept;

  // The field paths (dotted) of the input documents that the stages after
  // the leading $match read; nullopt when they may read any of the document.
  // Known only when a $group or $count comes first after the leading $match
  // (it replaces the documents, so nothing later sees the input) and names
  // its fields as plain paths. Running over documents cut down to these
  // fields gives the same result, and storage need not decode the rest.
  const std::optional<std::vector<std::string>>& girdiAlanlari() const noexcept;

  // Runs the stages after the leading $match over the input, pulling input
  // documents only as the stages need them. Blocking stages fail with code
  // 292 "Exceeded memory limit for $group, but didn't allow external sort.
  // Pass allowDiskUse:true to opt in." (with their own name) past
  // kBloklayanAsamaSiniri bytes; a result larger than that fails with code
  // 16389. An error of `kaynak` is returned as it is.
  Expected<std::vector<norvel::NorvelMap>> calistir(const BelgeKaynagi& kaynak) const;

  // A run of this pipeline, leading $match included, that reads stored BSON
  // itself (see BsonGrup); nullopt when the pipeline is not of the shape it
  // runs.
  std::optional<BsonGrup> bsonGrup() const;

  struct Asama;
  struct BsonPlani;

 private:
  std::shared_ptr<const std::vector<std::unique_ptr<Asama>>> asamalar_;
  norvel::NorvelMap baslangicFiltresi_;
  std::optional<std::vector<std::string>> girdiAlanlari_;
  std::shared_ptr<const BsonPlani> bsonPlani_;
};

// Runs the whole pipeline, its leading $match included, over documents held
// in memory (the groups of a covered count, the documents of a $documents
// stage). The documents are consumed: a caller that keeps its own passes a
// copy.
Expected<std::vector<norvel::NorvelMap>> bellekteCalistir(const norvel::NorvelListe& asamalar,
                                                          std::vector<norvel::NorvelMap> belgeler);

// The common report, `$match` then `$group` by a constant, a field path or a
// document of field paths and literals, with accumulators of constants and
// field paths (or `$count`), run on the
// stored bytes of each document: the filter's simple conditions (equality
// and comparisons with a scalar, $ne, $in and $nin of scalars, on top-level
// fields) are tested and the key and the
// accumulated fields are read in place, so no value tree is built for a
// document and a group key is found without building it. What the bytes do
// not decide (an array or a document where a path ends or passes, a type or
// a malformation left to the decoder, a repeated key) the caller decodes and
// matches itself and hands to genelEkle. Gives exactly what calistir gives
// over the documents the filter matches, in the same order of groups. One
// run, one thread; the compiled pipeline may serve several runs at once.
class BsonGrup {
 public:
  explicit BsonGrup(std::shared_ptr<const BoruHatti::BsonPlani> plan);
  BsonGrup(BsonGrup&&) noexcept;
  BsonGrup& operator=(BsonGrup&&) noexcept;
  ~BsonGrup();

  // Takes one stored document, not yet matched. False when its bytes do not
  // decide it: the caller then decodes it, matches it against
  // baslangicFiltresi() and passes it to genelEkle when it matches. Nothing
  // of that document has been counted then. Fails as $group fails (code 292
  // past the memory limit).
  Expected<bool> ekle(std::string_view belge);
  // A decoded document that the filter matched.
  Expected<Bos> genelEkle(const norvel::NorvelMap& belge);
  // The pipeline's result: the groups through the stages after $group.
  Expected<std::vector<norvel::NorvelMap>> bitir();
  // Documents ekle decided on their bytes (matched or not), for tests.
  std::int64_t baytlardanKarar() const noexcept;

  struct Durum;

 private:
  std::shared_ptr<const BoruHatti::BsonPlani> plan_;
  std::unique_ptr<Durum> d_;
};

}  // namespace depo
