// The memory a scan takes to locate, and the budget that refuses a scan too large for it or
// keeps a scan read ahead waiting for its turn.
#include <gtest/gtest.h>

#include "locator/scan_budget.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Defaults to a streamed-off scan stored as 2-byte int16. readerCopy, direct and heldBytes stay at
// their defaults unless a case sets them.
ScanExtent extent(int64_t x, int64_t y, int64_t z, bool int16 = true, int32_t bytes = 2,
                  bool streamed = false) {
    ScanExtent e;
    e.size[0] = x, e.size[1] = y, e.size[2] = z;
    e.int16 = int16;
    e.storedBytes = bytes;
    e.streamed = streamed;
    return e;
}

TEST(ScanBudget, NeedFollowsTheScanAndTheGrid) {
    const ModelGrid grid;  // 512 x 512
    // A window of 240 slices on the 512 x 512 grid. The filter need adds to it two buffers of 8
    // bytes per grid pixel plus 4 MiB each.
    const uint64_t window = 512ull * 512 * 240;
    const uint64_t filter = window + 2 * (8 * 512ull * 512 + 4 * kMiB);
    // The voxel count of a 600-slice scan, 157,286,400, so 2 * v is its int16 bytes.
    const uint64_t v = 512ull * 512 * 600;
    ScanExtent nifti = extent(512, 512, 600);
    nifti.readerCopy = true;
    ScanExtent floatsDirect = extent(512, 512, 600, false, 4);
    floatsDirect.direct = true;
    ScanExtent floatsInflated = floatsDirect;
    floatsInflated.heldBytes = 2;
    const uint64_t views = (512ull * 512 + 1024 * 240) * 2;  // one landmark's three planes
    struct Case {
        const char* name;
        ScanExtent e;
        KeptOutputs keep;
        uint64_t reading, total;
    };
    // The total is the larger of the reading peak and the locating phase, which is the scan plus
    // two windows and the filter. For int16 the reading is 314,572,800 bytes and the locating
    // phase about 515.9 million, so the total is the locating phase. NIfTI's reader copy (4v,
    // about 629 million) and float (10v) exceed it, so their total equals the reading. Hostile
    // sizes saturate at 10^18 rather than overflow.
    const Case cases[] = {
        {"int16, 600 slices", extent(512, 512, 600), {}, 2 * v, 2 * v + 2 * window + filter},
        {"window kept", extent(512, 512, 600), {true, 0}, 2 * v, 2 * v + 4 * window + filter},
        {"views of three landmarks",
         extent(512, 512, 600),
         {false, 3},
         2 * v,
         2 * v + 2 * window + filter + 3 * views},
        {"NIfTI: the library's copy while reading", nifti, {}, 4 * v, 4 * v},
        {"float: float copy and raw", extent(512, 512, 600, false, 4), {}, 10 * v, 10 * v},
        {"float converted straight into the scan",
         floatsDirect,
         {},
         2 * v,
         2 * v + 2 * window + filter},
        {"float inflated whole into the scan's memory", floatsInflated, {}, 4 * v, 4 * v},
        {"streamed uint16 DICOM",
         extent(512, 512, 600, false, 2, true),
         {},
         2 * v + 6 * v / 16,
         2 * v + 2 * window + filter},
        {"hostile: saturates",
         extent(INT64_MAX, INT64_MAX, INT64_MAX),
         {},
         uint64_t{1000000000000000000},
         uint64_t{1000000000000000000} + 2 * window + filter},
    };
    for (const Case& c : cases) {
        const ScanNeed need = estimateScanNeed(c.e, grid, c.keep, 2);
        EXPECT_EQ(need.reading, c.reading) << c.name;
        EXPECT_EQ(need.total(), c.total) << c.name;
        // The filter need depends only on the grid, so it is the same for every scan.
        EXPECT_EQ(need.filter, filter) << c.name;
    }
}

TEST(ScanBudget, RefusesWhatCannotFitAndQueuesWhatFitsOnlyAlone) {
    // A 1 GiB budget, named by its source so a refusal can cite it.
    MemoryBudget budget(1024 * kMiB, "SLURM_MEM_PER_NODE", ModelGrid(), KeptOutputs{}, 2);
    std::shared_ptr<MemoryReservation> first, second;
    std::string reason;
    // 2000 slices: about 1.26 GB with the process; refused, naming both figures and the source.
    EXPECT_EQ(budget.admit(extent(512, 512, 2000), false, first, reason),
              MemoryBudget::Verdict::TooLarge);
    EXPECT_NE(reason.find("needs about 1.26 GB"), std::string::npos) << reason;
    EXPECT_NE(reason.find("memory budget of 1.00 GB (SLURM_MEM_PER_NODE"), std::string::npos)
        << reason;
    // A refused scan is given no reservation.
    EXPECT_FALSE(first);

    // 600 slices fit alone (about 0.6 GB) but not two at once.
    ASSERT_EQ(budget.admit(extent(512, 512, 600), false, first, reason),
              MemoryBudget::Verdict::Fits);
    EXPECT_EQ(budget.admit(extent(512, 512, 600), true, second, reason),
              MemoryBudget::Verdict::WaitForTurn);
    EXPECT_FALSE(second);
    // Dropping the last reference to a reservation returns its memory to the budget, which lets
    // the waiting scan fit.
    first.reset();  // the first scan is done
    EXPECT_EQ(budget.admit(extent(512, 512, 600), true, second, reason),
              MemoryBudget::Verdict::Fits);
    // A small one fits beside it.
    EXPECT_EQ(budget.admit(extent(512, 512, 100), true, first, reason),
              MemoryBudget::Verdict::Fits);
}

}  // namespace
