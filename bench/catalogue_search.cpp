// The catalogue search over a photo index of 100,000 generated records (20 years of dates,
// keywords from 400 words, a fifth of the photos taken around 20 towns).
//
//   SearchMonth        a month node's search (about 420 matches, under the 512 limit)
//   SearchTag          a tag node's search (about 370 matches)
//   RebuildTrees       the rebuild after a scan: dates, places, tags, types
//   BareWalk           anchor: a walk of the block reading each record's size and date words
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "album/PhotoIndex.h"
#include "album/SearchPage.h"
#include "core/ImageCodec.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kWords = 400;

std::u16string U16(const std::string& s) { return platform::FromUtf8(s); }

void FillIndex() {
  static bool done = false;
  // The four benchmarks share one index; the guard keeps a second call from appending the records
  // again.
  if (done) return;
  done = true;
  PhotoIndex.FreeBlock();
  LoadPhotoIndex(u"/nonexistent-qv-bench/");
  std::mt19937 rng(11);
  std::vector<uint8_t> b(kPhotoIndexRecordMax);
  for (int i = 0; i < kRecords; i++) {
    // The folder's year comes from i and the record's date from a separate draw, so the two
    // usually differ.
    const std::u16string path = U16("/home/user/Pictures/" + std::to_string(2005 + i % 20) + "/IMG_" + std::to_string(i) + ".jpg");
    std::u16string keywords;
    // Zero to three words, 1.5 on average, so a given word is drawn about 375 times (150,000 /
    // 400).
    for (int k = (int)(rng() % 4); k > 0; k--) keywords += U16("word" + std::to_string(rng() % kWords) + " ");
    // The buffer is reused, so without this a record with no position would keep the last town's
    // coordinates.
    std::fill(b.begin(), b.end(), 0);
    auto* r = reinterpret_cast<PhotoIndexRecord*>(b.data());
    // Lengths are in UTF-16 units, hence the factor 2: a 34-unit path and the 7 units of "word17 "
    // add 82 bytes to the head.
    const uint32_t size = kPhotoIndexHeadBytes + (uint32_t)(path.size() + keywords.size()) * 2;
    r->Set<uint32_t>(kRecMarker, kPhotoIndexMarker);
    // Size and live flag share one 16-bit word, so the size must stay clear of the flag's bit.
    r->Set<uint16_t>(kRecSize, (uint16_t)(size | kPhotoIndexLiveFlag));
    r->Set<uint32_t>(kRecHash, HashPath(path));
    b[kRecFileType] = (uint8_t)(i % 50 == 0 ? kImageFileRaw : kImageFileJpeg);
    r->Set<uint16_t>(kRecWidth, 4000);
    r->Set<uint16_t>(kRecHeight, 3000);
    r->Set<uint32_t>(kRecFileSize, 3000000 + (uint32_t)i);
    const uint32_t year = 2005 + (uint32_t)(rng() % 20), month = 1 + (uint32_t)(rng() % 12), day = 1 + (uint32_t)(rng() % 28);
    // Bit 0 is clear in every tenth record; the month starts at bit 1, the day at bit 5 and the
    // year at bit 10. With bit 0 set, 17 June 2015 is 1 + 12 + 544 + 2063360 = 2063917.
    r->Set<uint32_t>(kRecDate, (i % 10 ? 1u : 0u) | month << 1 | day << 5 | year << 10);
    if (i % 5 == 0) {
      const int town = (int)(rng() % 20);
      // Neighbouring towns lie 0.7 degrees of latitude and 1.3 of longitude apart and the scatter
      // stays below 0.1, so they never overlap.
      r->Set<double>(kRecLatitude, 40 + town * 0.7 + (rng() % 1000) / 10000.0);
      r->Set<double>(kRecLongitude, -10 + town * 1.3 + (rng() % 1000) / 10000.0);
    }
    r->Set<uint16_t>(kRecPathBytes, (uint16_t)(path.size() * 2));
    r->Set<uint16_t>(kRecKeywordBytes, (uint16_t)(keywords.size() * 2));
    std::memcpy(b.data() + kPhotoIndexHeadBytes, path.data(), path.size() * 2);
    std::memcpy(b.data() + kPhotoIndexHeadBytes + path.size() * 2, keywords.data(), keywords.size() * 2);
    AppendPhotoIndexRecord(b.data());
  }
}

// The search walk of RunSearch without the photo list: the matches' paths are collected.
int Search(const CSearchNode* node) {
  const CSearchMatcher matcher(node);
  std::vector<std::u16string> found;
  int count = 0;
  WalkPhotoIndex([&](uint32_t, const PhotoIndexRecord& r) {
    if (matcher.Match(r)) {
      count++;
      found.push_back(r.Path());
    }
    // Checked after counting, so the match that reaches the limit is still kept before false ends
    // the walk.
    return count < kSearchMatchLimit;
  });
  return count;
}

void BareWalk(benchmark::State& state) {
  FillIndex();
  for (auto _ : state) {
    uint64_t sum = 0;
    WalkPhotoIndex([&](uint32_t, const PhotoIndexRecord& r) {
      sum += r.SizeWord() + r.DateWord();
      return true;
    });
    benchmark::DoNotOptimize(sum);
  }
}

void SearchMonth(benchmark::State& state) {
  FillIndex();
  CSearchNode root;
  auto* month = new CSearchNode(u"June");
  month->m_bHasCondition = 1;
  // The digits are year, month and day. Days 00 and 32 lie outside any month, so all of June 2015
  // falls between the bounds whether or not the ends count.
  month->m_condition.slots[kSlotDate] = {kConditionDateRange, 20150600, 20150632, {}};
  root.AppendChild(month);
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = Search(month));
  state.counters["matches"] = n;
}

void SearchTag(benchmark::State& state) {
  FillIndex();
  CSearchNode root;
  auto* tag = new CSearchNode(u"word17");
  tag->m_bHasCondition = tag->m_bTagTarget = 1;
  SetConditionTags(tag->m_condition, u"word17");
  tag->m_condition.allTags = 1;
  root.AppendChild(tag);
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = Search(tag));
  state.counters["matches"] = n;
}

void RebuildTrees(benchmark::State& state) {
  FillIndex();
  CSSearchPage page(u"Search");
  page.MakeBranchRoots();
  // The branch roots are made once; from the second iteration on, the rebuild starts with the
  // trees the last one left.
  for (auto _ : state) page.RebuildSearchTrees();
  state.counters["years"] = (double)page.m_pTimeRoot->m_children.size();
  state.counters["tags"] = (double)page.m_pTagRoot->m_children.size();
  state.counters["areas"] = (double)page.m_pPlaceRoot->m_children.size();
}

BENCHMARK(BareWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(SearchMonth)->Unit(benchmark::kMillisecond);
BENCHMARK(SearchTag)->Unit(benchmark::kMillisecond);
BENCHMARK(RebuildTrees)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
