// Writing a scan as a DICOM CT series: one file per slice, read back whole by readScan.
#pragma once

#include <string>

#include "imaging/scan.h"

// What names the series. UIDs are dotted digits (at most 64 characters with the suffixes the
// writer adds); every file of the series gets the same dates and times, so the same scan and
// description give the same bytes on every run.
struct DicomSeriesInfo {
    std::string studyUid;
    std::string seriesUid;  // SOP instance UIDs are seriesUid.N, N the 1-based slice number
    std::string patientName = "PHANTOM";
    std::string patientId = "PHANTOM";
    std::string description;  // SeriesDescription
    std::string date = "20260101";
    std::string time = "120000";
};

// Writes slice k of `scan` as dir/slice_NNNN.dcm (k from 0, four digits or more): CT image
// storage, modality CT, int16 pixels with RescaleSlope 1 and RescaleIntercept 0 (the stored
// values are the HU), ImagePositionPatient the LPS point of the slice's first voxel,
// ImageOrientationPatient the scan's first two direction columns, PixelSpacing the in-plane
// spacing (row spacing first), SliceThickness and SpacingBetweenSlices the slice spacing.
// The series is built in a temporary directory beside `dir` and renamed into place, so `dir`
// appears complete or not at all. Refused: a `dir` that exists and is not an empty directory,
// and UIDs that are empty or not dotted digits. Returns "" on success, else one line naming
// the path and the fault.
std::string writeDicomSeries(const Scan& scan, const std::string& dir, const DicomSeriesInfo& info);
