// The scans of one locate run: where each comes from, the id its results are
// filed under, the share of a sharded batch, and each scan's seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScanJob {
    std::string id;    // results are <id>.json, <id>.located.mrk.json, ... in the output directory
    std::string path;  // a scan file or a DICOM directory, as it is opened
    std::string listed;  // the path as the list or command line gave it: what results report
    int32_t line = 0;    // line of the list it came from; 0 for a scan named on the command line
};

// The id of a scan named on the command line: its file name without the
// extensions of a scan format (.nii.gz, .nii, .nrrd, .nhdr, .mha, .mhd, .dcm),
// or the directory's name.
std::string scanIdFromPath(const std::string& path);

// Ids become file names: letters, digits, '.', '-' and '_' only, not starting with '.'.
bool isValidScanId(const std::string& id);

// Jobs for scans named on the command line. Fails on an id that is not valid
// or occurs twice (two scans would write the same results).
bool jobsFromPaths(const std::vector<std::string>& paths, std::vector<ScanJob>& jobs,
                   std::string& error);

// Jobs from a list: either one scan path per line, or a CSV whose header names
// a path column ("path" or "scan") and optionally an id column ("id" or
// "scan_id"; else the id comes from the file name), other columns ignored
// (so an annotated training list is also a list of scans). Blank lines and lines starting with '#'
// are skipped; relative paths are taken relative to the list's directory. Fails, naming the line,
// on a missing column, an invalid or duplicate id.
bool parseJobList(const std::string& text, const std::string& listPath, std::vector<ScanJob>& jobs,
                  std::string& error);
bool readJobList(const std::string& listPath, std::vector<ScanJob>& jobs, std::string& error);

// Shard `index` of `count` (0 <= index < count): the jobs whose id hashes to
// index. The choice depends on the id alone, so it stays the same when the
// list is reordered or grows.
std::vector<ScanJob> selectShard(const std::vector<ScanJob>& jobs, int32_t index, int32_t count);

// "I/N" into index and count; false on anything else.
bool parseShard(const std::string& text, int32_t& index, int32_t& count);

// FNV-1a of the id's bytes, 64 bits.
uint64_t hashId(const std::string& id);

// The seed of a scan in a batch: a mix of the batch seed and the id, below
// 2^31 (so that a frozen clock can reproduce it).
uint32_t batchSeed(uint32_t seed, const std::string& id);
