// GPS places of the catalogue: areas of about 0.1 degree holding points of about 0.02 degree,
// built from the photo index, and the user's names for them in gpsname.set.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "album/SearchCondition.h"

class CSearchNode;
struct ImageBGRA8;

constexpr int32_t kGpsAreaRadius = 1000;
constexpr int32_t kGpsPointRadius = 200;
constexpr uint16_t kGpsPlaceRecordBytes = 344;
constexpr int kGpsPlaceNameUnits = 32;

// One record of gpsname.set: slots 23 and 24 of the named node, then the name.
struct GpsPlaceName {
  ConditionSlot latitude;
  ConditionSlot longitude;
  char16_t name[kGpsPlaceNameUnits];
};
static_assert(sizeof(GpsPlaceName) == kGpsPlaceRecordBytes);

struct GpsPlaceNameList {
  std::vector<GpsPlaceName> records;
  std::u16string folder;  // empty until first formed
  std::u16string path;
};

// Forms the per-user folder (created when missing) and the file path once. 1 or 0.
int GetGpsPlaceNamesPath(GpsPlaceNameList& list);
// Reads the per-user gpsname.set, else the copy in |programFolder|. 1 also when neither
// exists (the list unchanged); 0 when the folder cannot be formed or the record size is above
// 344 (the list unchanged).
int ReadGpsPlaceNames(GpsPlaceNameList& list, const std::u16string& programFolder);
// Reads the records of one file. 1 read (or the file has no records), 0 refused, -1 missing.
int ReadGpsPlaceNamesFile(GpsPlaceNameList& list, const std::u16string& path);
// Writes the per-user file through a temporary file and a rename. 1 or 0.
int WriteGpsPlaceNames(const GpsPlaceNameList& list);
// The first record naming the node's area (same radius, centres nearer than the radius in
// both axes), or -1.
int FindGpsPlace(const GpsPlaceNameList& list, const CSearchNode* node);
// Gives |node| a name: the record naming it is renamed, else a new record appended.
void NameGpsPlace(GpsPlaceNameList& list, const CSearchNode* node, std::u16string_view name);

// The texts of an unnamed area ("%.1f%c,%.1f%c") and point ("%.2f%c,%.2f%c"), longitude
// west positive.
std::u16string GpsPositionText(double latitude, double longitude, int decimals);
// A place node of |radius| at the position (slots 23 and 24 of kind 6), named from |list| or
// by its position.
CSearchNode* MakePlaceNode(double latitude, double longitude, int32_t radius, const GpsPlaceNameList& list,
                           ImageBGRA8* icon);

struct GpsPosition {
  double latitude;
  double longitude;
};
// The area centres and the points of the positions in order, the first of a cluster fixing
// its centre; latitudes of 0 take no part.
void ClusterGpsPositions(const std::vector<GpsPosition>& positions, std::vector<GpsPosition>* areas,
                         std::vector<GpsPosition>* points);
// Replaces the children of |placeRoot| with the areas and their points from |positions|.
void BuildPlaceNodes(CSearchNode* placeRoot, const std::vector<GpsPosition>& positions, const GpsPlaceNameList& list,
                     ImageBGRA8* icon);
// The same from the photo index, walked under its lock.
void BuildPlaceTree(CSearchNode* placeRoot, const GpsPlaceNameList& list, ImageBGRA8* icon);
