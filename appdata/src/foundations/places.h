// SPDX-License-Identifier: MIT
// Whether the five places lie apart. The check, overlappingPlaces, is in the
// public header: the command asks it too, before it makes any place.
#ifndef APPDATA_SRC_FOUNDATIONS_PLACES_H_
#define APPDATA_SRC_FOUNDATIONS_PLACES_H_

#include <appdata/appdata.h>

#endif  // APPDATA_SRC_FOUNDATIONS_PLACES_H_
