#pragma once

#include <string>

#include "lps_orientation.h"

// Writes OUTDIR/BASE_size.bin (three little-endian int32) and OUTDIR/BASE.bin (little-endian
// int16, x fastest). Each file is written under a temporary name beside it and renamed when
// complete, so an existing pair is either replaced whole or left as it was.
// Throws ImportError on failure (the message names the file), leaving no temporary file behind.
void writeRawVolume(const LpsVolume& volume, const std::string& outDir, const std::string& base);
