/*
 * Builds the tree of places from lists of GPS positions and checks the captions, the search
 * conditions and the file of place names behind it. BuildPlaceNodes fills a root with area nodes,
 * each holding its points, and takes area names from a GpsPlaceNameList. Names move in a circle:
 * an area node is named into the list, the list is written and read back, and the next build shows
 * the name on whichever area lies close enough. The tests of user files open an EnvScope on a
 * scratch directory before they touch a list. Longitudes go in with west positive and come out as
 * E or W text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "SearchTestSupport.h"
#include "album/GpsPlaces.h"
#include "album/SearchNode.h"
#include "platform/EnvScope.h"
#include "platform/File.h"
#include "platform/ScratchDir.h"

namespace {

// Captions of the direct children in order, so one comparison checks count, order and text;
// grandchildren are not visited.
std::vector<std::u16string> Texts(const CSearchNode& n) {
  std::vector<std::u16string> out;
  for (size_t i = 0; i < n.m_children.size(); i++) out.emplace_back(n.Child(i)->Text());
  return out;
}

TEST(GpsPlaces, AreasHoldPointsAndShowTheirPosition) {
  GpsPlaceNameList none;
  CSearchNode root;
  // Paris is east: the index keeps west positive, so its longitude is negative.
  BuildPlaceNodes(&root, {{48.8566, -2.3522}, {48.9066, -2.3522}, {0, 5}, {-33.86, -151.21}, {40.7, 74.0}}, none,
                  nullptr);
  // Five positions give three areas: the second lies 0.05 degrees from the first and joins it, and
  // the one with latitude 0 is left out.
  EXPECT_EQ(Texts(root), (std::vector<std::u16string>{u"48.9N,2.4E", u"33.9S,151.2E", u"40.7N,74.0W"}));
  const CSearchNode* paris = root.Child(0);
  EXPECT_EQ(Texts(*paris), (std::vector<std::u16string>{u"48.86N,2.35E", u"48.91N,2.35E"}))
      << "0.05 apart: one area, two points";
  const ConditionSlot& la = paris->m_condition.slots[kSlotLatitude];
  EXPECT_EQ(la.kind, kConditionNear);
  // Slots hold degrees times 10000 as whole numbers, so 48.8566 becomes 488566. The centre is the
  // first position of the area, not the mean of its two points, which would be 48.8816.
  EXPECT_EQ(la.value1, 488566);
  EXPECT_EQ(la.value2, kGpsAreaRadius);
  EXPECT_EQ(paris->m_condition.slots[kSlotLongitude].value1, -23522);
  EXPECT_EQ(paris->Child(0)->m_condition.slots[kSlotLatitude].value2, kGpsPointRadius);
  EXPECT_TRUE(paris->m_bHasCondition);

  // A point between two areas is listed under both.
  BuildPlaceNodes(&root, {{10.0, 10.0}, {10.15, 10.0}, {10.08, 10.0}}, none, nullptr);
  // The outer two are 0.15 apart and each starts an area; 10.08 is 0.08 from one and 0.07 from the
  // other. The root was used before, so a count of two also shows that a build drops the earlier
  // children.
  ASSERT_EQ(root.m_children.size(), 2u);
  EXPECT_EQ(Texts(*root.Child(0)), (std::vector<std::u16string>{u"10.00N,10.00W", u"10.08N,10.00W"}));
  EXPECT_EQ(Texts(*root.Child(1)), (std::vector<std::u16string>{u"10.15N,10.00W", u"10.08N,10.00W"}));
}

// The bucketed clustering must find what a walk over every centre finds.
TEST(GpsPlaces, ClustersAsTheLinearWalkDoes) {
  // The fixed seed repeats the same positions from run to run, so a failure can be reproduced.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> spread(-0.6, 0.6);
  std::vector<GpsPosition> positions;
  // Longitudes run from -0.9 to 0.9 around two overlapping centres, so clusters lie on both sides
  // of zero as well as across it.
  for (int i = 0; i < 3000; i++) positions.push_back({45 + spread(rng), (i % 7 == 0 ? -0.3 : 0.3) + spread(rng)});
  positions.push_back({0, 1});
  // A position becomes a centre only if no earlier centre is nearer than size on both axes. The
  // outcome therefore depends on input order, which the bucketed version has to respect too.
  auto linear = [&](double size) {
    std::vector<GpsPosition> out;
    for (const GpsPosition& p : positions) {
      if (p.latitude == 0) continue;
      bool near = false;
      for (const GpsPosition& c : out)
        near = near || (std::fabs(c.latitude - p.latitude) < size && std::fabs(c.longitude - p.longitude) < size);
      if (!near) out.push_back(p);
    }
    return out;
  };
  std::vector<GpsPosition> areas, points;
  ClusterGpsPositions(positions, &areas, &points);
  const std::vector<GpsPosition> la = linear(0.1), lp = linear(0.02);
  // These two are assertions because the loops below index both lists by the length of the linear
  // one.
  ASSERT_EQ(areas.size(), la.size());
  ASSERT_EQ(points.size(), lp.size());
  // Exact comparison of doubles works here because a centre is one of the input positions and not
  // a computed mean.
  for (size_t i = 0; i < la.size(); i++) EXPECT_EQ(areas[i].latitude, la[i].latitude);
  for (size_t i = 0; i < lp.size(); i++) EXPECT_EQ(points[i].longitude, lp[i].longitude);
  // Each area holds exactly the points within its radius, in point order.
  GpsPlaceNameList none;
  CSearchNode root;
  BuildPlaceNodes(&root, positions, none, nullptr);
  for (size_t a = 0; a < root.m_children.size(); a++) {
    ConditionSlot lat = root.Child(a)->m_condition.slots[kSlotLatitude], lon = root.Child(a)->m_condition.slots[kSlotLongitude];
    std::vector<std::u16string> expected;
    // The expected children come from the linear points through the area's own slots. Coordinates
    // are cut toward zero before matching, so -0.30009 is compared as -3000.
    for (const GpsPosition& p : lp)
      if (MatchConditionSlot(lat, (int32_t)std::trunc(p.latitude * 10000), nullptr) &&
          MatchConditionSlot(lon, (int32_t)std::trunc(p.longitude * 10000), nullptr))
        expected.push_back(GpsPositionText(p.latitude, p.longitude, 2));
    EXPECT_EQ(Texts(*root.Child(a)), expected) << a;
  }
}

TEST(GpsPlaces, NamesStayWithTheirAreaAcrossRebuilds) {
  ScratchDir d;
  EnvScope env(d.utf8());
  GpsPlaceNameList list;
  ASSERT_EQ(ReadGpsPlaceNames(list, d / u"program"), 1) << "no file anywhere: no names";
  EXPECT_TRUE(list.records.empty());
  CSearchNode root;
  BuildPlaceNodes(&root, {{48.8566, -2.3522}}, list, nullptr);
  // A record keeps its name from byte 280 to byte 344, which is 32 units: 31 letters and the
  // closing zero.
  const std::u16string name(31, u'P');
  // The record is made from the area's node, so a tree must be built before a name can be given.
  NameGpsPlace(list, root.Child(0), name);
  ASSERT_EQ(WriteGpsPlaceNames(list), 1);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(platform::ReadWholeFile(list.path, bytes, 1 << 20), 1);
  ASSERT_EQ(bytes.size(), 2u + 344);
  // The record size comes first, low byte before high: 88 + 1 * 256 = 344.
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 344);
  EXPECT_EQ(bytes[2], 6);

  GpsPlaceNameList again;
  ASSERT_EQ(ReadGpsPlaceNames(again, d / u"program"), 1);
  ASSERT_EQ(again.records.size(), 1u);
  // A null area means the stored name is expected. At 48.9066 the area has moved 0.05 and keeps
  // the name; at 49.0066 it is 0.15 away and shows its position instead.
  const struct {
    double latitude;
    const char16_t* area;
  } moves[] = {{48.8566, nullptr}, {48.9066, nullptr}, {49.0066, u"49.0N,2.4E"}};
  for (const auto& m : moves) {
    BuildPlaceNodes(&root, {{m.latitude, -2.3522}}, again, nullptr);
    EXPECT_EQ(std::u16string(root.Child(0)->Text()), m.area ? m.area : name.c_str()) << m.latitude;
    EXPECT_EQ(std::u16string(root.Child(0)->Child(0)->Text()), GpsPositionText(m.latitude, -2.3522, 2))
        << "a point never takes its area's name";
  }
  // Naming again replaces the name rather than adding a record.
  BuildPlaceNodes(&root, {{48.8566, -2.3522}}, again, nullptr);
  NameGpsPlace(again, root.Child(0), u"Paris");
  EXPECT_EQ(again.records.size(), 1u);
  EXPECT_EQ(std::u16string(again.records[0].name), u"Paris");
}

TEST(GpsPlaces, ShorterLongerAndShippedFiles) {
  ScratchDir d;
  EnvScope env(d.utf8());
  GpsPlaceNameList list;
  // Fills in list.path, which the writes below need.
  ASSERT_EQ(GetGpsPlaceNamesPath(list), 1);
  // Writes a names file by hand: two bytes of record size, then the records. Byte 4 carries the
  // record's number, which reads back as latitude.value1, and the name is filled with the letter n
  // from byte 280 on.
  auto write = [](const std::u16string& path, uint16_t size, int records) {
    std::vector<uint8_t> b{(uint8_t)size, (uint8_t)(size >> 8)};
    for (int r = 0; r < records; r++) {
      std::vector<uint8_t> rec(size, 0);
      if (size >= 8) rec[4] = (uint8_t)(r + 1);
      for (size_t i = 280; i + 1 < rec.size(); i += 2) rec[i] = 'n';
      b.insert(b.end(), rec.begin(), rec.end());
    }
    b.push_back(7);  // a short last record is dropped
    return platform::ReplaceFileAtomic(path, b.data(), b.size());
  };
  // Records of 300 bytes: the name's last units stay zero.
  ASSERT_EQ(write(list.path, 300, 2), 1);
  ASSERT_EQ(ReadGpsPlaceNames(list, u"/nowhere/"), 1);
  ASSERT_EQ(list.records.size(), 2u);
  EXPECT_EQ(list.records[1].latitude.value1, 2);
  // 300 - 280 leaves 20 bytes of name, which is ten units.
  EXPECT_EQ(std::u16string(list.records[0].name), std::u16string(10, u'n'));
  // Above 344 the file is refused and the list kept; 0 is an empty list.
  ASSERT_EQ(write(list.path, 345, 1), 1);
  EXPECT_EQ(ReadGpsPlaceNames(list, u"/nowhere/"), 0);
  EXPECT_EQ(list.records.size(), 2u);
  ASSERT_EQ(write(list.path, 0, 0), 1);
  EXPECT_EQ(ReadGpsPlaceNames(list, u"/nowhere/"), 1);
  EXPECT_TRUE(list.records.empty());
  // Without the user's file the program folder's copy serves.
  ASSERT_EQ(platform::DeleteFile(list.path), 1);
  ASSERT_EQ(write(d / u"gpsname.set", 344, 3), 1);
  EXPECT_EQ(ReadGpsPlaceNames(list, d.path() + u"/"), 1);
  EXPECT_EQ(list.records.size(), 3u);
}

}  // namespace

namespace {

// The file the build ships beside the program, made from the GeoNames city table.
TEST(GpsPlaces, TheShippedFileNamesCities) {
  GpsPlaceNameList shipped;
  // The path is given outright, so this test needs no scratch directory.
  ASSERT_EQ(ReadGpsPlaceNamesFile(shipped, platform::FromUtf8(QV_BIN_DIR "/gpsname.set")), 1);
  ASSERT_GT(shipped.records.size(), 1000u);
  CSearchNode root;
  // Photos taken near Paris and near Sydney (east longitudes stored as negative).
  BuildPlaceNodes(&root, {{48.86, -2.34}, {-33.87, -151.21}, {70.0, 40.0}}, shipped, nullptr);
  EXPECT_EQ(std::u16string(root.Child(0)->Text()), u"Paris");
  EXPECT_EQ(std::u16string(root.Child(1)->Text()), u"Sydney");
  EXPECT_EQ(std::u16string(root.Child(2)->Text()), u"70.0N,40.0W") << "no city there";
  EXPECT_EQ(std::u16string(root.Child(0)->Child(0)->Text()), u"48.86N,2.34E") << "points stay unnamed";
}

}  // namespace
