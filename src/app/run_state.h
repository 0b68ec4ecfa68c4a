// Everything one run knows: the switches and the catalogue the phases build.
// Created at the start of a run and handed, in parts, to each phase; nothing
// else in the program keeps state between calls.
#pragma once

#include "catalog/catalogue.h"
#include "catalog/options.h"

namespace dirtally {

struct RunState {
  Options options;
  bool dupesStay = false;  // "/dupesStay": report duplicates, move none into dupes\.
  Catalogue catalogue;
};

}  // namespace dirtally
