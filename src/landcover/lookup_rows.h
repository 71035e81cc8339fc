// What the map-reads object (map_reads.cpp) does with a lookup state beyond
// single lookups: the reader's own, not for callers above src/landcover.
//
// Threads: each function takes the state of the thread that calls it, except
// helperLookup and helperProfile, which the map's own thread calls on the
// owner between maps.
#pragma once

#include "landcover/tile_mappings.h"
#include "landcover/tile_reader.h"

namespace veldan {

// A new map: a tile whose name now leads elsewhere (a link changed, the file
// was replaced) is opened again on its first lookup; stats.opensShortOfFiles
// starts again from 0. Where `readsByCall`, the map's samples lie too far
// apart to share pages: each lookup reads its sample by one call on the
// tile's descriptor, and the tiles it opens are not mapped until a lookup
// wants the mapping; a tile mapped without its descriptor is still read
// through its mapping.
void startMapLookups(LookupState& state, bool readsByCall = false);
// After a map: the lookups read through the mappings again.
void endMapLookups(LookupState& state);

// The lookups of one map row (or part of one) lie between these two. Within
// a row the tiles are not checked when the lookup returns to them.
void beginMapRow(LookupState& state);
void endMapRow(LookupState& state);
// Checks each tile that the rows since the last check read, once, and is
// false when one of them changed: those rows are to be sampled again, and
// the changed tiles are opened anew.
bool checkMapRows(LookupState& state);

// Asks the processor for the memory of the sample at lon, lat where it lies
// in the mapped tile of the state's last lookup: a row's lookups work out
// their positions a few samples ahead, so that the bytes of the next are on
// their way from memory meanwhile. Reads nothing, changes nothing, never
// faults.
void prefetchLandCover(const LookupState& state, double lon, double lat);

// Closes every tile file the state keeps open: after a map that ran short of
// descriptors, so that what comes after it has them.
void closeTiles(LookupState& state);

// Lookup states that the limit of open files leaves a few tiles each: the
// map's own thread and its helpers; at least 1.
int statesWithinFiles();

// The tile's file as the state's run shares it: the one a state holds, else
// opened now as a lookup would open it (and counted so), for the read-ahead
// to hold until the rows reach it. None when the tile cannot be opened.
std::shared_ptr<const TileFile> openTileAhead(LookupState& state, const TileKey& key);

// The files the state shares with the other states of its run.
TileMappings& mappingsOf(LookupState& state);

// The lookup state and profile buffer of helper k (from 0) of `owner`: made
// on first use, kept with the owner for its next maps, on the owner's drive,
// sharing its mappings, started on a new map (as startMapLookups).
LookupState& helperLookup(LookupState& owner, int k, bool readsByCall);
ProfileBuffer& helperProfile(LookupState& owner, int k);

}  // namespace veldan
