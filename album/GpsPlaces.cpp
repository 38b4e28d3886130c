/*
 * Turns the photo index's positions into a two-level tree of search nodes and keeps the user's
 * names for those places. BuildPlaceTree collects the positions, Cluster thins them separately
 * into area and point centres, and BuildPlaceNodes hangs the matching points under each area. A
 * hash grid keeps the comparisons to neighbouring cells. MakePlaceNode looks each node up in the
 * name list, so the list has to be read before the tree is built for names to show. Nodes and name
 * records share one form: a centre in 1/10000 degree and a radius.
 */
#include "album/GpsPlaces.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "album/SearchNode.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

// Truncates toward zero: 12.34567 gives 123456, and a value nearer to zero than 0.0001 degree
// gives 0, which BuildPlaceNodes handles separately.
int32_t Scaled(double degrees) { return (int32_t)std::trunc(degrees * 10000.0); }

ConditionSlot NearSlot(double degrees, int32_t radius) {
  ConditionSlot s{};
  s.kind = kConditionNear;
  s.value1 = Scaled(degrees);
  s.value2 = radius;
  return s;
}

// Grid buckets twice the cluster size, so two positions nearer than the size always lie in
// the same or neighbouring cells whatever the rounding.
struct Grid {
  explicit Grid(double cell) : m_cell(cell) {}
  // Keeps the low 32 bits of each index, so negative cells get keys of their own: cell -1 becomes
  // 0xFFFFFFFF.
  static uint64_t Key(int64_t a, int64_t b) { return (uint64_t)(a & 0xFFFFFFFF) << 32 | (uint64_t)(b & 0xFFFFFFFF); }
  void Cell(const GpsPosition& p, int64_t* a, int64_t* b) const {
    *a = (int64_t)std::floor(p.latitude / m_cell);
    *b = (int64_t)std::floor(p.longitude / m_cell);
  }
  void Add(const GpsPosition& p, size_t index) {
    int64_t a, b;
    Cell(p, &a, &b);
    m_cells[Key(a, b)].push_back(index);
  }
  // Calls |f| with the entries of the cells that can hold a position nearer than half a cell:
  // the own cell and, per axis, the neighbour on the side of the half the position lies in
  // (both neighbours near the middle, where rounding could decide).
  template <class F>
  void ForNear(const GpsPosition& p, F&& f) const {
    // With cells of 0.2, latitude 10.03 gives 50.15: cell 50, remainder 0.15, so rows 49 and 50
    // are visited. A remainder of 0.5 visits 49 to 51. When |f| returns false the whole walk ends,
    // not just the current cell.
    const double fa = p.latitude / m_cell, fb = p.longitude / m_cell;
    const int64_t a = (int64_t)std::floor(fa), b = (int64_t)std::floor(fb);
    const double ra = fa - (double)a, rb = fb - (double)b;
    const int64_t a0 = ra < 0.55 ? a - 1 : a, a1 = ra > 0.45 ? a + 1 : a;
    const int64_t b0 = rb < 0.55 ? b - 1 : b, b1 = rb > 0.45 ? b + 1 : b;
    for (int64_t i = a0; i <= a1; i++)
      for (int64_t j = b0; j <= b1; j++) {
        const auto it = m_cells.find(Key(i, j));
        if (it == m_cells.end()) continue;
        for (size_t k : it->second)
          if (!f(k)) return;
      }
  }
  double m_cell;
  std::unordered_map<uint64_t, std::vector<size_t>> m_cells;
};

void Cluster(const std::vector<GpsPosition>& in, double size, std::vector<GpsPosition>* out) {
  out->clear();
  Grid grid(size * 2);
  size_t last = 0;  // photos in a row are mostly taken at one place
  auto near = [&](size_t k, const GpsPosition& p) {
    const GpsPosition& c = (*out)[k];
    return std::fabs(c.latitude - p.latitude) < size && std::fabs(c.longitude - p.longitude) < size;
  };
  for (const GpsPosition& p : in) {
    if (p.latitude == 0) continue;
    // Only a shortcut: a position is dropped when any centre is near, so which one is found does
    // not change the output.
    if (!out->empty() && near(last, p)) continue;
    bool found = false;
    grid.ForNear(p, [&](size_t k) {
      if (near(k, p)) {
        found = true;
        last = k;
      }
      return !found;
    });
    if (found) continue;
    last = out->size();
    // The index is the one the centre gets from the push_back that follows; the two must stay
    // together.
    grid.Add(p, out->size());
    out->push_back(p);
  }
}

}  // namespace

int GetGpsPlaceNamesPath(GpsPlaceNameList& list) {
  // The folder is stored only after it could be created, so a failed attempt is tried again on the
  // next call.
  if (!list.folder.empty()) return 1;
  std::u16string folder = platform::VendorConfigFolder();
  if (folder.empty()) return 0;
  if (folder.back() != u'/') folder.push_back(u'/');
  if (!platform::CreateDirectories(folder)) return 0;
  list.folder = folder;
  list.path = folder + u"gpsname.set";
  return 1;
}

int ReadGpsPlaceNamesFile(GpsPlaceNameList& list, const std::u16string& path) {
  std::vector<uint8_t> bytes;
  platform::File probe;
  // Opening first tells a missing file (-1), for which ReadGpsPlaceNames tries another copy, from
  // one that fails while being read (0).
  if (!probe.Open(path, platform::File::ModeRead)) return -1;
  probe.Close();
  // Names for every city of the world fit well within this.
  if (!platform::ReadWholeFile(path, bytes, 64u << 20)) return 0;
  if (bytes.size() < 2) {
    list.records.clear();
    return 1;
  }
  const uint16_t size = (uint16_t)(bytes[0] | bytes[1] << 8);
  // Checked before the list is cleared, so a refused file leaves the names in memory untouched. A
  // larger record would also overrun |raw|.
  if (size > kGpsPlaceRecordBytes) return 0;
  list.records.clear();
  // A record size of 0 would keep the loop below from ever advancing.
  if (size == 0) return 1;
  // |pos| never passes the end, so the subtraction cannot wrap. An incomplete last record is
  // dropped: 700 bytes with size 344 give records at 2 and 346, and the 10 bytes left at 690 are
  // ignored.
  for (size_t pos = 2; bytes.size() - pos >= size; pos += size) {
    // Records shorter than 344 bytes are accepted; the fields they lack stay zero.
    uint8_t raw[kGpsPlaceRecordBytes] = {};
    std::memcpy(raw, bytes.data() + pos, size);
    GpsPlaceName r{};
    SlotFromBytes(raw, &r.latitude);
    SlotFromBytes(raw + kConditionSlotBytes, &r.longitude);
    for (int i = 0; i < kGpsPlaceNameUnits; i++)
      r.name[i] = (char16_t)(raw[2 * kConditionSlotBytes + 2 * i] | raw[2 * kConditionSlotBytes + 2 * i + 1] << 8);
    r.name[kGpsPlaceNameUnits - 1] = 0;
    list.records.push_back(r);
  }
  return 1;
}

// Only a missing per-user file leads to the shipped copy; a refused one returns 0. |list.path|
// stays the per-user path either way, so names read from the shipped copy are later written to the
// user's file.
int ReadGpsPlaceNames(GpsPlaceNameList& list, const std::u16string& programFolder) {
  if (!GetGpsPlaceNamesPath(list)) return 0;
  int r = ReadGpsPlaceNamesFile(list, list.path);
  if (r >= 0) return r;
  std::u16string shipped = programFolder;
  if (!shipped.empty() && shipped.back() != u'/') shipped.push_back(u'/');
  r = ReadGpsPlaceNamesFile(list, shipped + u"gpsname.set");
  return r >= 0 ? r : 1;
}

int WriteGpsPlaceNames(const GpsPlaceNameList& list) {
  if (list.path.empty()) return 0;
  std::vector<uint8_t> bytes(2 + list.records.size() * kGpsPlaceRecordBytes, 0);
  // The full record size is written even when the list came from a file with shorter records.
  bytes[0] = (uint8_t)kGpsPlaceRecordBytes;
  bytes[1] = (uint8_t)(kGpsPlaceRecordBytes >> 8);
  uint8_t* p = bytes.data() + 2;
  for (const GpsPlaceName& r : list.records) {
    SlotToBytes(r.latitude, p);
    SlotToBytes(r.longitude, p + kConditionSlotBytes);
    for (int i = 0; i < kGpsPlaceNameUnits; i++) {
      p[2 * kConditionSlotBytes + 2 * i] = (uint8_t)r.name[i];
      p[2 * kConditionSlotBytes + 2 * i + 1] = (uint8_t)(r.name[i] >> 8);
    }
    p += kGpsPlaceRecordBytes;
  }
  return platform::ReplaceFileAtomic(list.path, bytes.data(), bytes.size());
}

int FindGpsPlace(const GpsPlaceNameList& list, const CSearchNode* node) {
  if (!node) return -1;
  const ConditionSlot& la = node->m_condition.slots[kSlotLatitude];
  const ConditionSlot& lo = node->m_condition.slots[kSlotLongitude];
  for (size_t i = 0; i < list.records.size(); i++) {
    const GpsPlaceName& r = list.records[i];
    // Widened to 64 bits so that the difference cannot overflow. The comparison is strict: a
    // record at 1200000 with radius 200 names a point at 1200199 but not one at 1200200, and never
    // an area, whose radius is 1000.
    if (std::llabs((int64_t)r.latitude.value1 - la.value1) < r.latitude.value2 && la.value2 == r.latitude.value2 &&
        std::llabs((int64_t)r.longitude.value1 - lo.value1) < r.longitude.value2 && lo.value2 == r.longitude.value2)
      return (int)i;
  }
  return -1;
}

void NameGpsPlace(GpsPlaceNameList& list, const CSearchNode* node, std::u16string_view name) {
  if (!node) return;
  const int i = FindGpsPlace(list, node);
  GpsPlaceName* r;
  if (i < 0) {
    list.records.push_back(GpsPlaceName{});
    // Taken after the push_back, which may move the records. A record found by the search keeps
    // its own centre and only changes its name.
    r = &list.records.back();
    r->latitude = node->m_condition.slots[kSlotLatitude];
    r->longitude = node->m_condition.slots[kSlotLongitude];
  } else {
    r = &list.records[(size_t)i];
  }
  std::fill(std::begin(r->name), std::end(r->name), u'\0');
  // At most 31 units are copied and copy adds no terminator; the zero fill above supplies it and
  // clears the rest of a longer old name.
  name.substr(0, kGpsPlaceNameUnits - 1).copy(r->name, kGpsPlaceNameUnits - 1);
}

// The sign becomes the letter: 48.8566 and -2.3522 with one decimal give "48.9N,2.4E". Zero counts
// as S and E.
std::u16string GpsPositionText(double latitude, double longitude, int decimals) {
  char buf[96];
  auto put = [&](char* at, double v) {
    // Four bytes are held back for the letters and the comma, as to_chars may use all the room it
    // is given.
    return std::to_chars(at, buf + sizeof buf - 4, std::fabs(v), std::chars_format::fixed, decimals).ptr;
  };
  char* p = put(buf, latitude);
  *p++ = latitude > 0 ? 'N' : 'S';
  *p++ = ',';
  p = put(p, longitude);
  *p++ = longitude > 0 ? 'W' : 'E';
  return std::u16string(buf, p);
}

CSearchNode* MakePlaceNode(double latitude, double longitude, int32_t radius, const GpsPlaceNameList& list,
                           ImageBGRA8* icon) {
  auto* node = new (std::nothrow) CSearchNode();
  if (!node) return nullptr;
  node->m_icon = icon;
  node->m_bHasCondition = 1;
  // Both slots must be filled before FindGpsPlace, which reads centre and radius from the node.
  node->m_condition.slots[kSlotLatitude] = NearSlot(latitude, radius);
  node->m_condition.slots[kSlotLongitude] = NearSlot(longitude, radius);
  const int named = FindGpsPlace(list, node);
  if (named >= 0) node->SetText(list.records[(size_t)named].name);
  else node->SetText(GpsPositionText(latitude, longitude, radius == kGpsAreaRadius ? 1 : 2).c_str());
  return node;
}

void ClusterGpsPositions(const std::vector<GpsPosition>& positions, std::vector<GpsPosition>* areas,
                         std::vector<GpsPosition>* points) {
  // The sizes are the radii in degrees: 0.1 x 10000 is kGpsAreaRadius and 0.02 x 10000 is
  // kGpsPointRadius.
  Cluster(positions, 0.1, areas);
  Cluster(positions, 0.02, points);
}

void BuildPlaceNodes(CSearchNode* placeRoot, const std::vector<GpsPosition>& positions, const GpsPlaceNameList& list,
                     ImageBGRA8* icon) {
  placeRoot->DeleteChildren();
  std::vector<GpsPosition> areas, points;
  ClusterGpsPositions(positions, &areas, &points);
  // Points by their truncated position, for the area test below.
  Grid grid(0.2);
  for (size_t i = 0; i < points.size(); i++) grid.Add(points[i], i);
  std::vector<size_t> inside;
  for (const GpsPosition& a : areas) {
    CSearchNode* area = MakePlaceNode(a.latitude, a.longitude, kGpsAreaRadius, list, icon);
    if (!area) continue;
    ConditionSlot la = area->m_condition.slots[kSlotLatitude], lo = area->m_condition.slots[kSlotLongitude];
    auto holds = [&](size_t k) {
      return MatchConditionSlot(la, Scaled(points[k].latitude), nullptr) &&
             MatchConditionSlot(lo, Scaled(points[k].longitude), nullptr);
    };
    inside.clear();
    // The grid offers only neighbouring cells, so these centres need the full scan. Truncation
    // brings a centre such as 0.00004 here too.
    if (la.value1 == 0 || lo.value1 == 0) {
      // A centre on the equator or the meridian matches every point.
      for (size_t k = 0; k < points.size(); k++)
        if (holds(k)) inside.push_back(k);
    } else {
      grid.ForNear(a, [&](size_t k) {
        if (holds(k)) inside.push_back(k);
        return true;
      });
      // The grid yields points cell by cell; sorting the indices restores photo order. A point
      // that matches several areas gets a node under each.
      std::sort(inside.begin(), inside.end());
    }
    for (size_t k : inside)
      if (CSearchNode* p = MakePlaceNode(points[k].latitude, points[k].longitude, kGpsPointRadius, list, icon))
        area->AppendChild(p);
    placeRoot->AppendChild(area);
  }
}

void BuildPlaceTree(CSearchNode* placeRoot, const GpsPlaceNameList& list, ImageBGRA8* icon) {
  std::vector<GpsPosition> positions;
  WalkPhotoIndex([&](uint32_t, const PhotoIndexRecord& r) {
    if (r.Latitude() != 0) positions.push_back(GpsPosition{r.Latitude(), r.Longitude()});
    return true;
  });
  // The nodes are built after the walk has ended, from the copied positions.
  BuildPlaceNodes(placeRoot, positions, list, icon);
}
