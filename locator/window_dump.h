// The grid window a landmark was found in, written in the detector's raw
// format, so that ferrowin can be run on exactly what locate detected on.
#pragma once

#include <string>

#include "locator/locate_scan.h"

// Writes dir/ct_001_size.bin and dir/ct_001.bin (dir is created when missing).
bool dumpWindow(const std::string& dir, const LocateOutcome& outcome, std::string& error);
