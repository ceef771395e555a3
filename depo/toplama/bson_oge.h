#pragma once
// Reading the elements of stored BSON in place, without decoding values: the
// store cuts documents down with it, and the pipeline's grouping plan reads
// the few fields it needs straight from the stored bytes.

#include <cstddef>
#include <optional>
#include <string_view>

namespace depo {

// The size of an element's value of BSON type `tur` starting at `p`, with
// `kalan` bytes left; nullopt for a value that does not fit, a bad length or
// an unknown type. Only lengths are checked, not the contents (a string's
// terminator and UTF-8 are left to whoever reads the string).
std::optional<std::size_t> bsonDegerBoyu(unsigned char tur, const char* p, std::size_t kalan) noexcept;

// One element of a document: its type byte, key and value bytes (a view into
// the document).
struct BsonOge {
  unsigned char tur = 0;
  std::string_view ad;
  std::string_view deger;
};

// Walks the elements of one document that fills `belge` exactly, in stored
// order. The views it hands out point into `belge`.
class BsonGezgini {
 public:
  explicit BsonGezgini(std::string_view belge) noexcept;
  // The next element; false at the end and at the first malformed byte
  // (bozuk() then tells the two apart).
  bool sonraki(BsonOge& oge) noexcept;
  bool bozuk() const noexcept { return bozuk_; }

 private:
  const char* p_ = nullptr;
  const char* son_ = nullptr;  // the terminating zero
  bool bozuk_ = false;
};

}  // namespace depo
