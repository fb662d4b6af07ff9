// The converter registry: the table, the overflow map and the three entry-point slots.
#include "convert/converter_registry.h"

#include <cmath>
#include <cstring>

#include "convert/default_converter.h"
#include "convert/variant.h"
#include "memory/shared_alloc.h"

namespace Qo {
namespace {

// Bucket counts: ascending primes from 2 to the largest 32-bit prime, about 7.6 % apart
// at the large end.
constexpr uint32_t kPrimes[256] = {
    2u,          3u,          5u,          7u,          11u,         13u,         17u,
    19u,         23u,         29u,         31u,         37u,         41u,         47u,
    53u,         59u,         67u,         73u,         79u,         89u,         97u,
    107u,        127u,        137u,        149u,        163u,        179u,        193u,
    211u,        227u,        251u,        271u,        293u,        317u,        347u,
    373u,        401u,        431u,        463u,        499u,        541u,        587u,
    631u,        683u,        739u,        797u,        857u,        929u,        1009u,
    1087u,       1171u,       1277u,       1381u,       1487u,       1601u,       1723u,
    1861u,       2003u,       2161u,       2333u,       2521u,       2713u,       2927u,
    3163u,       3407u,       3671u,       3967u,       4271u,       4597u,       4951u,
    5333u,       5741u,       6197u,       6673u,       7187u,       7741u,       8353u,
    8999u,       9689u,       10427u,      11239u,      12097u,      13033u,      14029u,
    15101u,      16253u,      17491u,      18839u,      20287u,      21839u,      23509u,
    25301u,      27239u,      29327u,      31567u,      33997u,      36587u,      39373u,
    42373u,      45613u,      49103u,      52859u,      56891u,      61223u,      65899u,
    70919u,      76333u,      82153u,      88411u,      95153u,      102407u,     110221u,
    118619u,     127657u,     137383u,     147853u,     159113u,     171233u,     184279u,
    198323u,     213449u,     229711u,     247223u,     266051u,     286333u,     308141u,
    331609u,     356869u,     384049u,     413299u,     444791u,     478679u,     515143u,
    554377u,     596599u,     642049u,     690953u,     743579u,     800213u,     861163u,
    926767u,     997357u,     1073321u,    1155071u,    1243093u,    1337779u,    1439681u,
    1549351u,    1667353u,    1794343u,    1931009u,    2078081u,    2236363u,    2406689u,
    2589991u,    2787251u,    2999539u,    3227989u,    3473843u,    3738431u,    4023161u,
    4329581u,    4659367u,    5014237u,    5396137u,    5807119u,    6249403u,    6725377u,
    7237609u,    7788853u,    8382067u,    9020467u,    9707483u,    10446829u,   11242481u,
    12098743u,   13020209u,   14011871u,   15079067u,   16227527u,   17463497u,   18793571u,
    20224937u,   21765329u,   23423047u,   25206997u,   27126817u,   29192869u,   31416271u,
    33809021u,   36383983u,   39155071u,   42137201u,   45346481u,   48800177u,   52516897u,
    56516699u,   60821141u,   65453411u,   70438483u,   75803243u,   81576571u,   87789607u,
    94475917u,   101671397u,  109414897u,  117748217u,  126716159u,  136367117u,  146753111u,
    157930127u,  169958413u,  182902801u,  196833061u,  211824289u,  227957251u,  245318951u,
    264002933u,  284109929u,  305748337u,  329034743u,  354094693u,  381063281u,  410085827u,
    441318803u,  474930539u,  511102211u,  550028813u,  591920123u,  637001987u,  685517347u,
    737727721u,  793914559u,  854380691u,  919452043u,  989479357u,  1064840087u, 1145940457u,
    1233217589u, 1327141909u, 1428219713u, 1536995809u, 1654056487u, 1780032757u, 1915603609u,
    2061499837u, 2218507799u, 2387473793u, 2569308569u, 2764992253u, 2975579591u, 3202205683u,
    3446092087u, 3708553351u, 3991004189u, 4294967291u};
static_assert(kPrimes[255] == 4294967291u);

struct ConverterNode {
  int32_t operation;
  uint16_t type;
  ConverterFn converter;
  ConverterNode* next;
};

// The last bucket entry of every array: all bits set, never a node.
constexpr uintptr_t kEndMarker = ~uintptr_t{0};

// An empty map uses this shared array (one empty bucket and the end marker), so that it
// owns no memory until its first insertion.
uintptr_t gSharedEmptyBuckets[2] = {0, kEndMarker};

// The chained map for pairs outside the table. Buckets hold node addresses; the bucket
// of a key is (op + type) mod bucket count in unsigned 32-bit arithmetic.
class ConverterOverflowMap {
 public:
  ConverterNode* Find(int32_t operation, uint16_t type) {
    ++mLookups;
    for (ConverterNode* node = Head(Bucket(operation, type)); node; node = node->next)
      if (node->operation == operation && node->type == type) return node;
    return nullptr;
  }

  // The node for the key, inserted with a null converter when absent; null only when no
  // memory could be had.
  ConverterNode* Insert(int32_t operation, uint16_t type) {
    if (ConverterNode* node = Find(operation, type)) return node;
    auto* node = static_cast<ConverterNode*>(
        SharedAllocate(sizeof(ConverterNode), "ConverterNode", 0, 0, __FILE__, __LINE__));
    if (!node) return nullptr;
    Grow(mSize + 1);
    uint32_t bucket = Bucket(operation, type);
    *node = {operation, type, nullptr, Head(bucket)};
    mBuckets[bucket] = reinterpret_cast<uintptr_t>(node);
    ++mSize;
    return node;
  }

  // Frees every node; the bucket array stays.
  void Clear() {
    for (uint32_t i = 0; i < mBucketCount; ++i) {
      for (ConverterNode* node = Head(i); node;) {
        ConverterNode* next = node->next;
        SharedFree(node);
        node = next;
      }
      mBuckets[i] = 0;
    }
    mSize = 0;
  }

  // Frees everything and goes back to the shared empty array, so that a use after the
  // teardown finds an empty map rather than freed buckets.
  void Teardown() {
    Clear();
    if (mBucketCount > 1) SharedFree(mBuckets);
    mBuckets = gSharedEmptyBuckets;
    mBucketCount = 1;
    mNextResize = 0;
  }

  ConverterMapState State() const {
    return {mBuckets, mBucketCount, mSize, mNextResize, mBuckets == gSharedEmptyBuckets, mLookups};
  }

 private:
  uint32_t Bucket(int32_t operation, uint16_t type) const {
    return (static_cast<uint32_t>(operation) + type) % mBucketCount;
  }
  ConverterNode* Head(uint32_t bucket) const {
    return reinterpret_cast<ConverterNode*>(mBuckets[bucket]);
  }

  // Makes room for `wanted` elements at the maximum load factor.
  void Grow(uint32_t wanted) {
    if (wanted <= mNextResize) return;
    // A count of 1 is the shared array, which the first insertion always leaves.
    const double buckets = mBucketCount == 1 ? 0.0 : mBucketCount;
    const double needed = wanted / static_cast<double>(mMaxLoadFactor);
    if (needed <= buckets) {
      mNextResize = Threshold(mBucketCount);
      return;
    }
    const double target = std::fmax(needed, buckets * mGrowthFactor);
    uint32_t count = kPrimes[255];
    for (uint32_t prime : kPrimes) {
      if (prime >= target) {
        count = prime;
        break;
      }
    }
    if (Rehash(count)) mNextResize = Threshold(count);
  }

  uint32_t Threshold(uint32_t bucketCount) const {
    double threshold = std::ceil(bucketCount * static_cast<double>(mMaxLoadFactor));
    return threshold >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(threshold);
  }

  // On failure the old array stays in use (it still finds everything) and the next
  // insertion tries again.
  bool Rehash(uint32_t count) {
    if (count >= 0x3FFFFFFFu / sizeof(uintptr_t)) return false;
    auto* buckets = static_cast<uintptr_t*>(SharedAllocate(
        (count + 1) * sizeof(uintptr_t), "ConverterBuckets", 0, 0, __FILE__, __LINE__));
    if (!buckets) return false;
    std::memset(buckets, 0, count * sizeof(uintptr_t));
    buckets[count] = kEndMarker;
    uintptr_t* old = mBuckets;
    const uint32_t oldCount = mBucketCount;
    mBuckets = buckets;
    mBucketCount = count;
    for (uint32_t i = 0; i < oldCount; ++i) {
      for (ConverterNode* node = reinterpret_cast<ConverterNode*>(old[i]); node;) {
        ConverterNode* next = node->next;
        uint32_t bucket = Bucket(node->operation, node->type);
        node->next = Head(bucket);
        mBuckets[bucket] = reinterpret_cast<uintptr_t>(node);
        node = next;
      }
    }
    if (oldCount >= 2) SharedFree(old);
    return true;
  }

  uintptr_t* mBuckets = gSharedEmptyBuckets;
  uint32_t mBucketCount = 1;
  uint32_t mSize = 0;
  float mMaxLoadFactor = 1.0f;
  float mGrowthFactor = 2.0f;
  uint32_t mNextResize = 0;
  uint32_t mLookups = 0;
};

constinit ConverterOverflowMap gConverterOverflowMap;
constinit bool gInitialised = false;

// Ids 0 to 31 of both: negative operation ids compare as large unsigned values and so go
// to the map.
inline bool InTable(int32_t operation, uint16_t type) {
  return static_cast<uint32_t>(operation) < kConverterTableSide && type < kConverterTableSide;
}

}  // namespace

constinit ConverterFn gConverterTable[kConverterTableSide * kConverterTableSide] = {};
constinit SetConverterFn gSetConverterSlot = &SetConverterLazy;
constinit GetConverterFn gGetConverterSlot = &GetConverterLazy;
constinit InvokeConverterFn gInvokeConverterSlot = &InvokeConverterLazy;

ConverterFn GetConverterDirect(int32_t operation, uint16_t type) {
  if (InTable(operation, type))
    return gConverterTable[static_cast<uint32_t>(operation) * kConverterTableSide + type];
  ConverterNode* node = gConverterOverflowMap.Find(operation, type);
  return node ? node->converter : &DefaultConverter;
}

ConverterFn SetConverterDirect(int32_t operation, uint16_t type, ConverterFn converter) {
  ConverterFn previous = GetConverterDirect(operation, type);
  if (InTable(operation, type)) {
    gConverterTable[static_cast<uint32_t>(operation) * kConverterTableSide + type] = converter;
  } else if (ConverterNode* node = gConverterOverflowMap.Insert(operation, type)) {
    node->converter = converter;
  }
  return previous;
}

bool InvokeConverterDirect(int32_t operation, Variant* subject, Variant** args, int32_t argCount,
                           Variant** outputs, int32_t outputCount) {
  ConverterFn converter = GetConverterDirect(operation, subject ? subject->Type() : uint16_t{0});
  return converter && converter(operation, subject, args, argCount, outputs, outputCount);
}

ConverterFn SetConverterLazy(int32_t operation, uint16_t type, ConverterFn converter) {
  if (!gInitialised) InitConverterRegistry();
  return SetConverterDirect(operation, type, converter);
}

ConverterFn GetConverterLazy(int32_t operation, uint16_t type) {
  if (!gInitialised) InitConverterRegistry();
  return GetConverterDirect(operation, type);
}

bool InvokeConverterLazy(int32_t operation, Variant* subject, Variant** args, int32_t argCount,
                         Variant** outputs, int32_t outputCount) {
  if (!gInitialised) InitConverterRegistry();
  return InvokeConverterDirect(operation, subject, args, argCount, outputs, outputCount);
}

bool InitConverterRegistry() {
  if (gInitialised) return true;
  for (ConverterFn& entry : gConverterTable) entry = &DefaultConverter;
  gConverterOverflowMap.Clear();
  gSetConverterSlot = &SetConverterDirect;
  gGetConverterSlot = &GetConverterDirect;
  gInvokeConverterSlot = &InvokeConverterDirect;
  gInitialised = true;
  return true;
}

void TeardownConverterRegistry() {
  gConverterOverflowMap.Teardown();
}

ConverterMapState GetConverterMapState() {
  return gConverterOverflowMap.State();
}

}  // namespace Qo
