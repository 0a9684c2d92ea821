// One synthetic patient: where the scan lies, the shape of every structure in
// the patient frame (millimetres, origin at the carina) and its intensities.
// Everything is drawn from the seed by makeAnatomy; rendering only reads it.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry.h"

namespace phantom {

// What a voxel holds, so that later structures paint only where they belong.
enum Material : uint8_t {
    kAir = 0,     // outside the body, the table
    kBody = 1,    // any solid tissue of the base anatomy
    kLung = 2,    // lung parenchyma
    kVessel = 3,  // lung vessels
    kWall = 4,    // airway wall
    kLumen = 5,   // airway air
};

inline constexpr uint8_t bit(Material m) {
    return static_cast<uint8_t>(1u << m);
}
inline constexpr uint8_t kAnywhere = 0xFF;

// A tube between two points whose radius goes linearly from ra to rb, painted
// with one intensity over voxels whose material is in `over`.
struct Tube {
    Vec3 a, b;
    double ra = 1, rb = 1;
    double hu = 0;
    Material material = kBody;
    uint8_t over = kAnywhere;
};

struct Anatomy {
    uint32_t seed = 0;
    int dimX = 512, dimY = 512, dimZ = 0;
    int landmark[3] = {0, 0, 0};  // carina, voxel coordinates
    double px = 0.75, pz = 1.25;  // millimetres per voxel in-plane and between slices
    double roll = 0;              // rotation about the long axis, radians

    // Torso and neck outline: centre, half width, anterior and posterior depth.
    Vec3 torso, neck;  // only x and y are used
    double halfWidth = 0, antDepth = 0, postDepth = 0;
    double neckHalfWidth = 0, neckAntDepth = 0, neckPostDepth = 0;
    double neckFrom = 0, neckTo = 0;  // z of the shoulder-to-neck transition

    // Layers of the chest wall, millimetres.
    double skin = 2, fat = 0, fatLateral = 0, fatLow = 0, muscle = 0, paraspinal = 0;
    double ribBand = 6;
    double pectoral = 0;
    double wallWobble[4] = {0, 0, 0, 0};  // unevenness of fat and muscle around the body

    // Distance from the carina up to where the bronchial axes meet, millimetres.
    double ridgeDepth = 0;

    // Ribs, sternum, scapulae.
    double ribPeriod = 0, ribHeight = 0, ribDrop = 0, ribPhase = 0, ribTop = 0;
    double sternumTop = 0, sternumBottom = 0, sternumHalfWidth = 0;
    double scapulaTop = 0, scapulaBottom = 0;

    // Spine: vertebral body centre y at the carina level and its curvature.
    double spineX = 0, spineY = 0, spineCurve = 0;
    double vertRx = 0, vertRy = 0, vertPeriod = 0, discHeight = 0, vertPhase = 0;
    double canalR = 0, spinousLength = 0;

    // Lungs: mediastinal band, apices, diaphragm domes.
    double medX = 0, medRight = 0, medLeft = 0;
    double apexZ = 0, apexX = 0, apexCurve = 0;
    double domeRightZ = 0, domeLeftZ = 0, domeRightX = 0, domeLeftX = 0, domeY = 0, domeCurve = 0;

    // Heart: centre, semi-axes, rotation about z, pericardial fat.
    Vec3 heart;
    double heartA = 0, heartB = 0, heartC = 0, heartAngle = 0, heartFat = 0, myocardium = 0;
    double vesselFat = 0;  // fat around the great vessels

    // Intensities, Hounsfield units.
    double huAir = -1000, huFat = 0, huMuscle = 0, huSkin = 0, huSoft = 0, huBlood = 0,
           huMyocardium = 0, huLiver = 0, huSpleen = 0, huStomach = 0, huCortical = 0, huMarrow = 0,
           huCartilage = 0, huLung = 0, huLungGradient = 0, huLungTexture = 0, huCsf = 0,
           huDisc = 0, huTableShell = 0, huTableCore = 0;
    double huOffset = 0;  // calibration offset added to every voxel
    double noiseSd = 0;

    // Table, in voxel rows and columns (it belongs to the scanner, not the patient).
    double tableTop = 0, tableCurve = 0, tableShell = 0, tableCore = 0;

    // Slow variation of lung density: a coarse grid over the chest.
    static constexpr int kGrid = 24;
    static constexpr double kGridHalf = 240.0;  // millimetres covered either side
    std::vector<float> lungGrid;

    // The aorta's centre line at its highest point (patient frame).
    Vec3 aorticArchTop;

    // Tubes painted over the base anatomy, in order.
    std::vector<Tube> tubes;
};

// The centre of the vertebral body (between its discs, on the spine's centre line) whose middle
// lies nearest the carina's height: where the fifth thoracic vertebra lies in an adult chest.
Vec3 vertebraAtCarina(const Anatomy& a);

// Draws a patient from the seed. slices = 0 picks 200..260 slices; otherwise
// the volume has that many (at least kMinSlices).
Anatomy makeAnatomy(uint32_t seed, int slices = 0);
constexpr int kMinSlices = 16;

// The base anatomy at one point of the patient frame: intensity and material,
// before tubes and noise.
struct Tissue {
    double hu;
    Material material;
};
Tissue classify(const Anatomy& a, double x, double y, double z);

// Conversions between voxel and patient coordinates.
Vec3 voxelToPatient(const Anatomy& a, double x, double y, double z);
Vec3 patientToVoxel(const Anatomy& a, Vec3 p);

}  // namespace phantom
