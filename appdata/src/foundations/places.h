// SPDX-License-Identifier: MIT
// Whether the five places lie apart. The check, overlappingPlaces, is in the
// public header: the command asks it too, before it makes any place.
#ifndef APPDATA_SRC_FOUNDATIONS_PLACES_H_
#define APPDATA_SRC_FOUNDATIONS_PLACES_H_

#include <appdata/appdata.h>

namespace appdata {

// Why the places can't be worked in, as overlappingPlaces says it; empty
// when they lie apart.
Reason overlapReason(const Places& places);

}  // namespace appdata

#endif  // APPDATA_SRC_FOUNDATIONS_PLACES_H_
