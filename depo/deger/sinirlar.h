#pragma once
// The store's limits on values, shared by the query and expression
// languages, the pipeline and the storage layer.

#include <cstddef>
#include <cstdint>

namespace depo {

// The memory a blocking stage ($group, $sort, $bucket, $facet) may use.
inline constexpr std::int64_t kBloklayanAsamaSiniri = 100LL * 1024 * 1024;
inline constexpr std::size_t kAzamiBelgeBoyutu = 16 * 1024 * 1024;
inline constexpr int kAzamiDerinlik = 100;

}  // namespace depo
