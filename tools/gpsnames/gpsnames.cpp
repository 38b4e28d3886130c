// Writes the gpsname.set shipped beside the program: the place names that serve while the user
// has named no place. One area record (kind 6 "near", radius 1000 = 0.1 degree, latitude and
// west-positive longitude x 10000) per city of at least 100,000 people from the GeoNames city
// table that Debian's libgeonames embeds, largest first, so that the first record naming an area
// is the largest city near it. Names are cut to 31 UTF-16 units.
//
// usage: gpsnames <output file>
#include <geonames.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMinPopulation = 100000;
constexpr int32_t kAreaRadius = 1000;
constexpr size_t kRecordBytes = 344;
constexpr size_t kSlotBytes = 140;
constexpr size_t kNameUnits = 31;

struct City {
  std::u16string name;
  double latitude;
  double longitude;
  uint32_t population;
};

void PutI32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)((uint32_t)v >> (8 * i));
}

std::u16string Utf16(const char* utf8) {
  glong n = 0;
  gunichar2* units = g_utf8_to_utf16(utf8, -1, nullptr, &n, nullptr);
  if (!units) return {};
  std::u16string s(reinterpret_cast<const char16_t*>(units), (size_t)n);
  g_free(units);
  if (s.size() > kNameUnits) {
    size_t cut = kNameUnits;
    if (s[cut - 1] >= 0xD800 && s[cut - 1] <= 0xDBFF) cut--;  // never half a pair
    s.resize(cut);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gpsnames <output file>\n");
    return 2;
  }
  std::vector<City> cities;
  const gint n = geonames_get_n_cities();
  for (gint i = 0; i < n; i++) {
    GeonamesCity* c = geonames_get_city(i);
    if (!c) continue;
    const uint32_t population = geonames_city_get_population(c);
    const double latitude = geonames_city_get_latitude(c);
    // Latitude 0 means "no position" in the photo index: such a record could never match.
    if (population >= kMinPopulation && std::trunc(latitude * 10000) != 0) {
      City city{Utf16(geonames_city_get_name(c)), latitude, geonames_city_get_longitude(c), population};
      if (!city.name.empty()) cities.push_back(std::move(city));
    }
    geonames_city_free(c);
  }
  if (cities.empty()) {
    std::fprintf(stderr, "gpsnames: the city table is empty\n");
    return 1;
  }
  std::stable_sort(cities.begin(), cities.end(), [](const City& a, const City& b) { return a.population > b.population; });

  std::vector<uint8_t> out{(uint8_t)kRecordBytes, (uint8_t)(kRecordBytes >> 8)};
  for (const City& c : cities) {
    uint8_t r[kRecordBytes] = {};
    PutI32(r, 6);
    PutI32(r + 4, (int32_t)std::trunc(c.latitude * 10000));
    PutI32(r + 8, kAreaRadius);
    PutI32(r + kSlotBytes, 6);
    PutI32(r + kSlotBytes + 4, (int32_t)std::trunc(-c.longitude * 10000));  // west positive
    PutI32(r + kSlotBytes + 8, kAreaRadius);
    for (size_t i = 0; i < c.name.size(); i++) {
      r[2 * kSlotBytes + 2 * i] = (uint8_t)c.name[i];
      r[2 * kSlotBytes + 2 * i + 1] = (uint8_t)(c.name[i] >> 8);
    }
    out.insert(out.end(), r, r + kRecordBytes);
  }
  const std::string tmp = std::string(argv[1]) + ".part";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return 1;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), argv[1]) != 0) {
    std::remove(tmp.c_str());
    std::fprintf(stderr, "gpsnames: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("gpsnames: %zu cities\n", cities.size());
  return 0;
}
