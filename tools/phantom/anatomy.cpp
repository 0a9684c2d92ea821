#include "anatomy.h"

#include <algorithm>
#include <cmath>

#include "phantom_random.h"

namespace phantom {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

double frac(double v) {
    return v - std::floor(v);
}

// Vertebral column: body, disc, canal, arch and processes. Returns true when
// the point lies in it.
bool spine(const Anatomy& a, double x, double y, double z, double neckness, Tissue& out) {
    const double k = 1.0 - 0.3 * neckness;  // cervical vertebrae are smaller
    const double dz = z + 20.0;
    const double vx = x - a.spineX;
    const double vy = y - (a.spineY - a.spineCurve * dz * dz);
    const double rx = a.vertRx * k, ry = a.vertRy * k;
    const double canalY = ry + a.canalR + 1.5;
    if (std::fabs(vx) > 30.0 || vy < -ry - 1.0 || vy > canalY + a.canalR + a.spinousLength)
        return false;
    const double period = a.vertPeriod * k;
    const double along = frac((z - a.vertPhase) / period) * period;
    const bool disc = along < a.discHeight;

    const double ex = vx / rx, ey = vy / ry;
    const double e = ex * ex + ey * ey;
    if (e < 1.0) {
        if (disc) {
            out = {a.huDisc, kBody};
        } else {
            const double inner = (rx - 2.0) / rx;
            out = {e < inner * inner ? a.huMarrow : a.huCortical, kBody};
        }
        return true;
    }
    const double cy = vy - canalY;
    const double d2 = vx * vx + cy * cy;
    if (d2 < a.canalR * a.canalR) {
        out = {a.huCsf, kBody};
        return true;
    }
    const double ring = a.canalR + 4.5;
    if (d2 < ring * ring && vy > ry - 3.0 && !disc) {
        out = {a.huCortical, kBody};
        return true;
    }
    const double ax = std::fabs(vx);
    if (!disc && ax < 3.5 && cy > a.canalR && cy < a.canalR + a.spinousLength &&
        along > 0.3 * period) {
        out = {a.huCortical, kBody};
        return true;
    }
    // Transverse processes point sideways and backwards from the arch.
    if (std::fabs(cy - 0.5 * (ax - a.canalR) + 2.0) < 3.5 && ax > a.canalR && ax < 26.0 * k &&
        along > 0.35 * period && along < 0.8 * period) {
        out = {a.huCortical, kBody};
        return true;
    }
    return false;
}

double diaphragm(const Anatomy& a, double x, double y) {
    const double dy = y - a.domeY;
    const double r = x - a.domeRightX, l = x - a.domeLeftX;
    const double right = a.domeRightZ - a.domeCurve * (r * r + dy * dy);
    const double left = a.domeLeftZ - a.domeCurve * (l * l + dy * dy);
    return std::max(right, left);
}

double lungTexture(const Anatomy& a, double x, double y, double z) {
    constexpr int n = Anatomy::kGrid;
    constexpr double step = 2.0 * Anatomy::kGridHalf / (n - 1);
    auto cell = [&](double v, int& i, double& f) {
        double g = (v + Anatomy::kGridHalf) / step;
        g = std::min(std::max(g, 0.0), n - 1.000001);
        i = static_cast<int>(g);
        f = g - i;
    };
    int ix, iy, iz;
    double fx, fy, fz;
    cell(x, ix, fx);
    cell(y, iy, fy);
    cell(z, iz, fz);
    const float* g = a.lungGrid.data();
    auto at = [&](int i, int j, int k) { return static_cast<double>(g[(k * n + j) * n + i]); };
    const double c00 = lerp(at(ix, iy, iz), at(ix + 1, iy, iz), fx);
    const double c10 = lerp(at(ix, iy + 1, iz), at(ix + 1, iy + 1, iz), fx);
    const double c01 = lerp(at(ix, iy, iz + 1), at(ix + 1, iy, iz + 1), fx);
    const double c11 = lerp(at(ix, iy + 1, iz + 1), at(ix + 1, iy + 1, iz + 1), fx);
    return lerp(lerp(c00, c10, fy), lerp(c01, c11, fy), fz);
}

}  // namespace

Vec3 voxelToPatient(const Anatomy& a, double x, double y, double z) {
    const double sx = (x - a.landmark[0]) * a.px, sy = (y - a.landmark[1]) * a.px;
    const double c = std::cos(a.roll), s = std::sin(a.roll);
    return {c * sx + s * sy, -s * sx + c * sy, (z - a.landmark[2]) * a.pz};
}

Vec3 patientToVoxel(const Anatomy& a, Vec3 p) {
    const double c = std::cos(a.roll), s = std::sin(a.roll);
    const double sx = c * p.x - s * p.y, sy = s * p.x + c * p.y;
    return {a.landmark[0] + sx / a.px, a.landmark[1] + sy / a.px, a.landmark[2] + p.z / a.pz};
}

Vec3 vertebraAtCarina(const Anatomy& a) {
    // Near the carina the vertebrae have their chest size (no neck scaling): body n spans
    // phase + n * period + disc .. phase + (n + 1) * period along z.
    const double period = a.vertPeriod;
    const double offset = a.vertPhase + (a.discHeight + period) / 2.0;
    const double n = std::round(-offset / period);
    const double z = offset + n * period;
    const double dz = z + 20.0;
    return {a.spineX, a.spineY - a.spineCurve * dz * dz, z};
}

Tissue classify(const Anatomy& a, double x, double y, double z) {
    const Tissue air{a.huAir, kAir};
    const double t = smoothstep(a.neckFrom, a.neckTo, z);
    const double dx = x - lerp(a.torso.x, a.neck.x, t);
    const double dy = y - lerp(a.torso.y, a.neck.y, t);
    const double halfWidth = lerp(a.halfWidth, a.neckHalfWidth, t);
    const double depthAP =
        dy < 0 ? lerp(a.antDepth, a.neckAntDepth, t) : lerp(a.postDepth, a.neckPostDepth, t);
    const double ax = dx / halfWidth, ay = dy / depthAP;
    if (std::fabs(ax) >= 1.0 || std::fabs(ay) >= 1.0) return air;
    // Rounder in front, flatter at the back where the patient lies on the table.
    double s;
    if (dy < 0) {
        const double s2 = ax * ax + ay * ay;
        if (s2 >= 1.0) return air;
        s = std::sqrt(s2);
    } else {
        const double ax2 = ax * ax, ay2 = ay * ay;
        const double q = ax2 * ax2 + ay2 * ay2;
        if (q >= 1.0) return air;
        s = std::sqrt(std::sqrt(q));
    }
    const double r = std::sqrt(dx * dx + dy * dy);
    const double depth = s > 1e-9 ? r * (1.0 / s - 1.0) : 1e9;  // millimetres under the skin
    const double c = r > 1e-9 ? dx / r : 0.0, sn = r > 1e-9 ? dy / r : 0.0;

    Tissue bone{};
    if (spine(a, x, y, z, t, bone)) return bone;

    if (depth < a.skin) return {a.huSkin, kBody};
    const double low = smoothstep(-40.0, -130.0, z);
    // Uneven around the body: two harmonics of the angle with the patient's phases.
    const double c2 = c * c - sn * sn, s2 = 2 * c * sn;
    const double c3 = c * (4 * c * c - 3), s3 = sn * (3 - 4 * sn * sn);
    const double wobble = 1.0 + a.wallWobble[0] * c2 + a.wallWobble[1] * s2 + a.wallWobble[2] * c3 +
                          a.wallWobble[3] * s3;
    const double fat = (a.fat + a.fatLateral * c * c + a.fatLow * low) * (1.0 - 0.6 * t) * wobble;
    if (depth < a.skin + fat) return {a.huFat, kBody};
    double para = 0.0;
    if (sn > 0) {
        const double w = 1.0 - (dx / 48.0) * (dx / 48.0);
        if (w > 0) para = a.paraspinal * w * w;
    }
    // Pectoral muscles over the upper front of the chest.
    const double pec = sn < 0 ? a.pectoral * 4.0 * c * c * (1.0 - c * c) * -sn *
                                    smoothstep(-70.0, -20.0, z) * (1.0 - t)
                              : 0.0;
    const double muscle = a.muscle * (1.0 - 0.3 * t) * (2.0 - wobble) + para + pec;
    const double wall = a.skin + fat + muscle;
    if (depth < wall) {
        const double plate = wall - 0.6 * muscle;
        if (z < a.scapulaTop && z > a.scapulaBottom && sn > 0.3 && std::fabs(c) > 0.45 &&
            std::fabs(c) < 0.9 && depth > plate && depth < plate + 4.0)
            return {a.huCortical * 0.8, kBody};
        return {a.huMuscle, kBody};
    }
    if (depth < wall + a.ribBand) {
        if (t > 0.5) return {a.huMuscle, kBody};
        const bool edge = depth < wall + 1.2 || depth > wall + a.ribBand - 1.2;
        if (sn < 0 && std::fabs(dx) < a.sternumHalfWidth && z < a.sternumTop &&
            z > a.sternumBottom) {
            const bool rim = edge || std::fabs(dx) > a.sternumHalfWidth - 1.5;
            return {rim ? a.huCortical : a.huMarrow, kBody};
        }
        if (!(sn > 0 && std::fabs(dx) < 22.0)) {
            // Ribs fall from the spine toward the front; each crosses an axial
            // slice as an oblique segment.
            const double psi = std::acos(std::min(1.0, std::max(-1.0, sn)));
            const double h = z - a.ribDrop * (1.0 - 2.0 * psi / kPi);
            if (h < a.ribTop - a.ribDrop) {
                const double along = frac((h - a.ribPhase) / a.ribPeriod) * a.ribPeriod;
                // Oval cross-section: height along z, thickness across the band.
                const double eu = (along - 0.5 * a.ribHeight) / (0.5 * a.ribHeight);
                const double ev = (depth - wall - 0.5 * a.ribBand) / (0.5 * a.ribBand);
                const double e = eu * eu + ev * ev;
                if (e < 1.0) {
                    if (sn < 0 && std::fabs(dx) < 40.0) return {a.huCartilage, kBody};
                    return {e < 0.45 ? a.huMarrow : a.huCortical, kBody};
                }
            }
        }
        return {a.huMuscle, kBody};
    }

    // Thoracic cavity and, below the diaphragm, the upper abdomen.
    const double mx = x - a.medX;
    const double zd = diaphragm(a, x, y);
    if (z < zd) {
        if (mx < 20.0 + 0.2 * (zd - z)) return {a.huLiver, kBody};
        if (dy > 15.0) return {a.huSpleen, kBody};
        if (dy < -20.0 && z > zd - 22.0) return {a.huAir, kBody};  // gas in the stomach
        return {a.huStomach, kBody};
    }
    {
        const double hx0 = x - a.heart.x, hy0 = y - a.heart.y, hz = z - a.heart.z;
        const double ca = std::cos(a.heartAngle), sa = std::sin(a.heartAngle);
        const double hx = ca * hx0 + sa * hy0, hy = -sa * hx0 + ca * hy0;
        const double fa = a.heartA + a.heartFat, fb = a.heartB + a.heartFat,
                     fc = a.heartC + a.heartFat;
        const double qf = (hx / fa) * (hx / fa) + (hy / fb) * (hy / fb) + (hz / fc) * (hz / fc);
        if (qf < 1.0) {
            const double q = (hx / a.heartA) * (hx / a.heartA) + (hy / a.heartB) * (hy / a.heartB) +
                             (hz / a.heartC) * (hz / a.heartC);
            if (q >= 1.0) return {a.huFat, kBody};
            const double inner = 1.0 - a.myocardium / a.heartB;
            return {q > inner * inner ? a.huMyocardium : a.huBlood, kBody};
        }
    }
    // The lungs nearly meet behind the sternum and close around the spine.
    const double front = smoothstep(-30.0, -70.0, y);
    const double band = (mx > 0 ? a.medLeft : a.medRight) * (1.0 - 0.6 * front);
    if (std::fabs(mx) > band) {
        const double ex = std::fabs(mx) - a.apexX;
        if (z < a.apexZ - a.apexCurve * ex * ex) {
            const double hu = a.huLung + a.huLungGradient * (dy / a.postDepth) +
                              a.huLungTexture * lungTexture(a, x, y, z);
            return {std::max(hu, -980.0), kLung};
        }
    }
    return {t > 0.35 ? a.huSoft : a.huFat, kBody};
}

namespace {

// Rotates v by angle about a unit axis (Rodrigues).
Vec3 rotate(Vec3 v, Vec3 axis, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return v * c + cross(axis, v) * s + axis * (dot(axis, v) * (1 - c));
}

Vec3 anyPerpendicular(Vec3 d, Rng& rng) {
    const double phi = rng.uniform(0, 2 * kPi);
    const Vec3 helper = std::fabs(d.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
    const Vec3 u = normalized(cross(d, helper));
    const Vec3 w = cross(d, u);
    return normalized(u * std::cos(phi) + w * std::sin(phi));
}

bool inLung(const Anatomy& a, Vec3 p) {
    return classify(a, p.x, p.y, p.z).material == kLung;
}

// A branching tree that stays inside the lungs: each branch ends where it
// would leave them, and splits into two thinner children.
struct TreeStyle {
    double minRadius, shrinkMajor[2], shrinkMinor[2], lengthPerRadius[2], angle[2];
};

void growTree(const Anatomy& a, Rng& rng, const TreeStyle& style, Vec3 from, Vec3 dir, double r,
              int depth, std::vector<Tube>& out) {
    if (r < style.minRadius || depth > 14) return;
    // A branch that would leave the lungs turns away and tries again, shorter.
    double len = r * rng.uniform(style.lengthPerRadius[0], style.lengthPerRadius[1]) + 2.0;
    Vec3 to = from + dir * len;
    int tries = 0;
    while (!inLung(a, to)) {
        if (++tries > 1) return;
        dir = normalized(rotate(dir, anyPerpendicular(dir, rng), rng.uniform(0.3, 0.9)));
        len *= 0.75;
        to = from + dir * len;
    }
    Tube t;
    t.a = from;
    t.b = to;
    t.ra = r;
    t.rb = r * 0.92;
    out.push_back(t);
    const Vec3 axis = anyPerpendicular(dir, rng);
    const double rMajor = r * rng.uniform(style.shrinkMajor[0], style.shrinkMajor[1]);
    const double rMinor = r * rng.uniform(style.shrinkMinor[0], style.shrinkMinor[1]);
    const double aMajor = rng.uniform(style.angle[0], style.angle[1]) * 0.6;
    const double aMinor = rng.uniform(style.angle[0], style.angle[1]);
    growTree(a, rng, style, to, normalized(rotate(dir, axis, aMajor)), rMajor, depth + 1, out);
    growTree(a, rng, style, to, normalized(rotate(dir, axis, -aMinor)), rMinor, depth + 1, out);
}

void addPath(std::vector<Tube>& out, const std::vector<Vec3>& points,
             const std::vector<double>& radii, double hu, uint8_t over = kAnywhere) {
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        Tube t;
        t.a = points[i];
        t.b = points[i + 1];
        t.ra = radii[i];
        t.rb = radii[i + 1];
        t.hu = hu;
        t.over = over;
        out.push_back(t);
    }
}

// Each function below draws one structure's parameters from the shared
// generator. makeAnatomy calls them in a fixed order, and each draws in a fixed
// order, so a seed always gives the same patient.

// Slice count and where the carina lies in the volume.
void placeScan(Anatomy& a, Rng& rng, int slices) {
    a.dimZ = slices > 0 ? std::max(slices, kMinSlices) : rng.range(200, 260);
    a.landmark[0] = rng.range(226, 286);
    a.landmark[1] = rng.range(226, 286);
    if (a.dimZ >= 160) {
        a.landmark[2] = rng.range(90, 130);
    } else {
        const int c = a.dimZ / 2, h = a.dimZ / 10;
        a.landmark[2] = rng.range(c - h, c + h);
    }
}

// Torso and neck outline, voxel size and roll. The back's depth is measured
// from the spine, so the spine's position is drawn here too. Returns the depth
// of the back of the spine under the skin.
double drawBodyOutline(Anatomy& a, Rng& rng) {
    auto u = [&](double lo, double hi) { return rng.uniform(lo, hi); };
    // Size: the scanner's field of view follows the patient, so the body keeps
    // roughly the same extent in voxels while millimetres per voxel vary.
    a.halfWidth = u(140, 180);
    const double k = a.halfWidth / 160.0;
    a.px = a.halfWidth / u(185, 215);
    a.pz = 1.25;
    a.roll = u(-4, 4) * kDeg;

    a.spineX = u(-3, 3);
    a.spineY = u(44, 52) * k;
    const double spineSkin = u(68, 82) * k;
    a.torso = {u(-6, 6), u(-4, 10), 0};
    a.antDepth = u(100, 118) * k;
    a.postDepth = a.spineY + spineSkin - a.torso.y;
    a.neck = {a.torso.x + u(-3, 3), a.torso.y + u(-10, 0), 0};
    a.neckHalfWidth = u(55, 68);
    a.neckAntDepth = u(50, 60);
    a.neckPostDepth = u(58, 68);
    a.neckFrom = u(75, 90);
    a.neckTo = a.neckFrom + u(40, 55);
    return spineSkin;
}

// Fat, muscle and the band that holds the ribs.
void drawChestWall(Anatomy& a, Rng& rng, double k, double spineSkin) {
    auto u = [&](double lo, double hi) { return rng.uniform(lo, hi); };
    a.fat = u(5, 22);
    a.fatLateral = u(0, 15);
    a.fatLow = u(0, 20);
    a.muscle = u(7, 13) * k;
    a.pectoral = u(5, 18) * k;
    for (double& w : a.wallWobble)
        w = u(-0.15, 0.15);
    a.ribBand = u(7.5, 10);
    a.paraspinal = std::max(10.0, spineSkin - a.skin - a.fat - a.muscle - a.ribBand);
}

// Ribs, sternum and scapulae (the top of the ribs follows the lung apex).
void drawRibCage(Anatomy& a, Rng& rng, double k) {
    auto u = [&](double lo, double hi) { return rng.uniform(lo, hi); };
    a.ribPeriod = u(22, 27) * k;
    a.ribHeight = u(9, 12);
    a.ribDrop = u(60, 80);
    a.ribPhase = u(0, a.ribPeriod);
    a.sternumTop = u(40, 55);
    a.sternumBottom = a.sternumTop - u(150, 180);
    a.sternumHalfWidth = u(13, 18);
    a.scapulaTop = u(60, 80);
    a.scapulaBottom = a.scapulaTop - u(110, 140);
}

// Curvature and vertebrae of the spine.
void drawSpine(Anatomy& a, Rng& rng, double k, double spineSkin) {
    auto u = [&](double lo, double hi) { return rng.uniform(lo, hi); };
    a.spineCurve = u(0.0007, 0.001);
    a.vertRx = u(17, 21) * k;
    a.vertRy = u(14, 17) * k;
    a.vertPeriod = u(22, 26) * k;
    a.discHeight = u(4, 6);
    a.vertPhase = u(0, a.vertPeriod);
    a.canalR = u(7, 9);
    a.spinousLength =
        std::max(8.0, std::min(32.0, spineSkin - 20.0 - (a.vertRy + 2 * a.canalR + 1.5)));
}

// Mediastinal band, apices and diaphragm domes; also the top of the ribs.
void drawLungs(Anatomy& a, Rng& rng, double k) {
    auto u = [&](double lo, double hi) { return rng.uniform(lo, hi); };
    a.medX = u(-3, 3);
    a.medRight = u(16, 24);
    a.medLeft = u(16, 24);
    a.apexZ = a.neckFrom + u(0, 12);
    a.ribTop = a.apexZ + u(0, 8);
    a.apexX = u(45, 60) * k;
    a.apexCurve = u(0.004, 0.008);
    a.domeRightZ = -u(95, 125);
    a.domeLeftZ = a.domeRightZ - u(8, 20);
    a.domeRightX = -u(50, 70) * k;
    a.domeLeftX = u(55, 75) * k;
    a.domeY = u(-10, 10);
    a.domeCurve = u(0.003, 0.005);
}

// Heart with its fat, and the fat around the great vessels.
void drawHeart(Anatomy& a, Rng& rng, double k) {
    auto u = [&](double lo, double hi) { return rng.uniform(lo, hi); };
    const double hs = u(0.85, 1.15) * k;
    a.heart = {u(15, 30), -u(30, 42), -u(70, 85)};
    a.heartA = 60 * hs;
    a.heartB = 44 * hs;
    a.heartC = 50 * hs;
    a.heartAngle = u(0.4, 0.7);
    a.heartFat = u(4, 10);
    a.vesselFat = u(3, 7);
    a.myocardium = u(8, 12);
}

void drawIntensities(Anatomy& a, Rng& rng) {
    auto u = [&](double lo, double hi) { return rng.uniform(lo, hi); };
    a.huFat = u(-115, -85);
    a.huMuscle = u(40, 60);
    a.huSkin = a.huMuscle - u(0, 15);
    a.huSoft = u(35, 50);
    a.huBlood = u(35, 50);
    a.huMyocardium = a.huBlood + u(3, 12);
    a.huLiver = u(50, 70);
    a.huSpleen = u(40, 55);
    a.huStomach = u(10, 30);
    a.huCortical = u(600, 1000);
    a.huMarrow = u(150, 300);
    a.huCartilage = u(80, 180);
    a.huLung = u(-880, -820);
    a.huLungGradient = u(20, 60);
    a.huLungTexture = u(10, 30);
    a.huCsf = u(5, 25);
    a.huDisc = u(70, 100);
    a.huTableShell = u(150, 400);
    a.huTableCore = u(-950, -850);
    a.huOffset = u(-12, 12);
    a.noiseSd = u(8, 25);
}

void drawLungTexture(Anatomy& a, Rng& rng) {
    a.lungGrid.resize(static_cast<size_t>(Anatomy::kGrid) * Anatomy::kGrid * Anatomy::kGrid);
    for (float& g : a.lungGrid)
        g = static_cast<float>(rng.uniform(-1, 1));
}

// The table touches the lowest point of the back, whatever the roll.
void drawTable(Anatomy& a, Rng& rng) {
    double lowest = 0;
    for (int i = 0; i < 720; ++i) {
        const double th = i * kPi / 360.0;
        const double cx = std::cos(th), sy = std::sin(th);
        const double ax = cx / a.halfWidth, ay = sy / (sy < 0 ? a.antDepth : a.postDepth);
        const double q = sy < 0 ? std::sqrt(ax * ax + ay * ay)
                                : std::sqrt(std::sqrt(ax * ax * ax * ax + ay * ay * ay * ay));
        const Vec3 edge{a.torso.x + cx / q, a.torso.y + sy / q, 0};
        lowest = std::max(lowest, patientToVoxel(a, edge).y);
    }
    a.tableTop = lowest + rng.uniform(1, 4);
    a.tableCurve = rng.uniform(0.0002, 0.0006);
    a.tableShell = 3;
    a.tableCore = rng.uniform(10, 25);
}

// One airway segment; central ones have a fixed wall and may cross anything.
struct Airway {
    Vec3 a, b;
    double ra, rb;
    bool central;
};

// The bronchial tree and what the oesophagus needs to lie behind it.
struct Airways {
    std::vector<Airway> segments;
    Vec3 fork;            // where the bronchial axes meet
    double tilt = 0;      // forward lean of the trachea, dy per dz
    double rTrachea = 0;  // trachea lumen radius
    double wall = 0;      // central airway wall thickness

    double tracheaY(double z) const { return fork.y - (z - fork.z) * tilt; }
};

// Trachea, main and lobar bronchi, and the peripheral tree grown into the
// lungs. The carina (the landmark, the origin) is the top of the ridge between
// the two main bronchi, just outside both lumens; the trachea's axis ends a
// little above it where the bronchial axes start.
Airways drawAirways(Anatomy& a, Rng& rng, double k) {
    auto u = [&](double lo, double hi) { return rng.uniform(lo, hi); };
    Airways w;
    const double angleR = u(20, 35) * kDeg, angleL = u(35, 50) * kDeg;
    const Vec3 dirR = normalized({-std::sin(angleR), u(0.05, 0.2), -std::cos(angleR)});
    const Vec3 dirL = normalized({std::sin(angleL), u(0.05, 0.2), -std::cos(angleL)});
    const double rTrachea = u(8, 10) * k, rRight = u(6.5, 8) * k, rLeft = u(5.5, 7) * k;
    w.rTrachea = rTrachea;
    w.wall = u(1.5, 2.5);
    const Vec3 bisector = normalized(dirR + dirL);
    const double halfSin = std::sqrt((1.0 - dot(dirR, dirL)) / 2.0);
    const double ridge = (std::max(rRight, rLeft) + 0.5) / halfSin;
    const Vec3 fork = bisector * -ridge;
    w.fork = fork;
    a.ridgeDepth = ridge;

    w.tilt = std::tan(u(8, 18) * kDeg);
    const Vec3 trachTop{fork.x + u(-4, 4), w.tracheaY(260), 260};

    std::vector<Airway>& airways = w.segments;
    // The trachea narrows into the fork so that its rounded end stays above the ridge.
    const Vec3 up = normalized({0, -w.tilt, 1});
    const Vec3 narrowing = fork + up * 20.0;
    const double rFork = std::max(rRight, rLeft);
    airways.push_back({trachTop, narrowing, rTrachea, rTrachea, true});
    airways.push_back({narrowing, fork, rTrachea, rFork, true});
    const Vec3 endR = fork + dirR * (u(18, 26) * k);
    const Vec3 endL = fork + dirL * (u(40, 50) * k);
    airways.push_back({fork, endR, rRight, rRight, true});
    airways.push_back({fork, endL, rLeft, rLeft, true});
    struct Lobar {
        Vec3 from, dir;
        double r;
    };
    const Vec3 intermedius = endR + normalized({-0.25, 0.25, -1}) * (u(20, 28) * k);
    airways.push_back({endR, intermedius, rRight, rRight * 0.75, true});
    const std::vector<Lobar> lobes = {
        {endR, normalized({-1, u(-0.1, 0.2), u(0.4, 0.8)}), rRight * 0.65},
        {intermedius, normalized({-0.5, -0.8, -0.4}), rRight * 0.5},
        {intermedius, normalized({-0.2, 0.4, -1}), rRight * 0.65},
        {endL, normalized({0.5, -0.3, 0.8}), rLeft * 0.75},
        {endL, normalized({0.3, 0.35, -1}), rLeft * 0.75},
    };
    const TreeStyle airwayStyle{1.3, {0.78, 0.88}, {0.62, 0.75}, {4, 7}, {20 * kDeg, 40 * kDeg}};
    std::vector<Tube> peripheral;
    for (const Lobar& l : lobes) {
        const Vec3 to = l.from + l.dir * (u(10, 16) * k);
        airways.push_back({l.from, to, l.r, l.r * 0.9, true});
        growTree(a, rng, airwayStyle, to, l.dir, l.r * 0.85, 0, peripheral);
    }
    for (const Tube& t : peripheral)
        airways.push_back({t.a, t.b, t.ra, t.rb, false});
    return w;
}

// Centre line of the vertebral bodies (y at height z).
double spineCentreY(const Anatomy& a, double z) {
    const double dz = z + 20.0;
    return a.spineY - a.spineCurve * dz * dz;
}

// Each great vessel lies in mediastinal fat, not bare in the lung: a fat
// sleeve is painted over lung before the vessel itself.
void addVessel(Anatomy& a, const std::vector<Vec3>& points, const std::vector<double>& radii) {
    std::vector<double> sleeve;
    for (double r : radii)
        sleeve.push_back(r + a.vesselFat);
    addPath(a.tubes, points, sleeve, a.huFat, bit(kLung));
    addPath(a.tubes, points, radii, a.huBlood);
}

struct Hila {
    Vec3 right, left;
};

// Aorta, pulmonary arteries, caval and neck veins, and the branches of the
// arch. Returns the hila, where the lung arteries start.
Hila drawGreatVessels(Anatomy& a, Rng& rng, double k) {
    auto u = [&](double lo, double hi) { return rng.uniform(lo, hi); };
    auto ys = [&](double z) { return spineCentreY(a, z); };
    auto j = [&]() { return u(-3, 3); };
    const double arch = u(-5, 5);
    // Drawn left to right (a braced list is evaluated in order), as before.
    const std::vector<Vec3> aorta = {
        {2 + j(), -34 + j(), -50}, {-10, -46, -30},           {-18 + j(), -48 + j(), -5},
        {-16, -42, 15 + arch},     {-10, -36, 28 + arch},     {8 + j(), -26, 36 + arch},
        {28, -4, 32 + arch},       {31, 16, 20 + arch},       {30 + j(), ys(0) - 14, 0},
        {27, ys(-60) - 16, -60},   {18, ys(-110) - 22, -110}, {10, ys(-170) - 26, -170}};
    // The centre line is straight between its points: the highest point is the arch's top.
    a.aorticArchTop = aorta[5];
    addVessel(a, aorta,
              {14 * k, 15 * k, 15 * k, 14 * k, 13.5 * k, 13 * k, 12.5 * k, 12 * k, 12 * k, 11.5 * k,
               11 * k, 11 * k});
    const Vec3 paFork{14 + j(), -30 + j(), -24 + j()};
    const Vec3 hilumR{-u(48, 56) * k, u(-5, 5), -u(22, 30)};
    const Vec3 hilumL{u(48, 56) * k, u(0, 8), -u(12, 22)};
    addVessel(a, {{14, -62, -62}, {16, -40, -40}, paFork}, {13 * k, 14 * k, 13 * k});
    addVessel(a, {paFork, {-8, -18, -28}, {-30, -12, -30}, hilumR},
              {12 * k, 11 * k, 10 * k, 9 * k});
    addVessel(a, {paFork, {30, -18, -16}, {45, -4, -18}, hilumL}, {12 * k, 11 * k, 10 * k, 9 * k});
    // Superior vena cava and the veins of the neck.
    addVessel(a,
              {{-40, -40, -45},
               {-40, -36, -10},
               {-38, -32, 40},
               {-42, -24, 65},
               {-45, -14, 100},
               {-42, -10, 170},
               {-42, -10, 270}},
              {10 * k, 10 * k, 9 * k, 8 * k, 7 * k, 7 * k, 7 * k});
    addVessel(a, {{40, -38, 70}, {10, -42, 58}, {-38, -34, 45}}, {6, 6, 6});
    addVessel(a, {{40, -12, 100}, {38, -10, 170}, {38, -10, 270}}, {6.5, 6.5, 6.5});
    // Branches of the arch.
    addVessel(a, {{-8, -34, 34 + arch}, {-16, -26, 60}, {-22, -18, 80}}, {6 * k, 6 * k, 5.5 * k});
    addVessel(a, {{-22, -18, 80}, {-28, -12, 170}, {-28, -12, 270}}, {4, 4, 4});
    addVessel(a, {{-22, -18, 80}, {-50, -8, 90}, {-90, 0, 95}}, {4.5, 4.5, 4.5});
    addVessel(a, {{6, -28, 38 + arch}, {22, -16, 80}, {28, -10, 170}, {28, -10, 270}},
              {4, 4, 4, 4});
    addVessel(a, {{20, -16, 36 + arch}, {32, -8, 70}, {50, -2, 88}, {90, 4, 92}},
              {4.5, 4.5, 4.5, 4.5});
    return {hilumR, hilumL};
}

// Oesophagus: behind the trachea, in front of the spine, then to the stomach.
void addOesophagus(Anatomy& a, const Airways& w) {
    auto ys = [&](double z) { return spineCentreY(a, z); };
    const double behind = w.rTrachea + w.wall + 8.5;
    addPath(a.tubes,
            {{6, w.tracheaY(270) + behind, 270},
             {6, w.tracheaY(60) + behind, 60},
             {7, w.fork.y + behind, w.fork.z},
             {10, ys(-60) - a.vertRy - 11, -60},
             {22, ys(-110) - a.vertRy - 14, -110},
             {45, -5, -160}},
            {7, 7, 7.5, 8, 8, 8}, a.huSoft);
}

// Clavicles: bone with marrow, painted only inside the body.
void addClavicles(Anatomy& a, double k) {
    for (double side : {-1.0, 1.0}) {
        const double front = a.torso.y - a.antDepth;
        const std::vector<Vec3> pts = {{side * 22, front + 20, a.sternumTop + 5},
                                       {side * 75 * k, front + 28, a.sternumTop + 16},
                                       {side * 130 * k, front + 60, a.sternumTop + 22}};
        addPath(a.tubes, pts, {6.5, 6, 6}, a.huCortical, bit(kBody));
        addPath(a.tubes, pts, {3.5, 3, 3}, a.huMarrow, bit(kBody));
    }
}

// Lung vessels from the hila and from the veins at the left atrium.
void drawLungVessels(Anatomy& a, Rng& rng, double k, const Hila& hila) {
    auto u = [&](double lo, double hi) { return rng.uniform(lo, hi); };
    const TreeStyle vesselStyle{
        0.5, {0.78, 0.88}, {0.62, 0.76}, {3.5, 6.5}, {20 * kDeg, 45 * kDeg}};
    std::vector<Tube> vessels;
    for (double side : {-1.0, 1.0}) {
        const Vec3 hilum = side < 0 ? hila.right : hila.left;
        const Vec3 veins{side * 35 * k, u(5, 15), -u(40, 50)};
        for (int root = 0; root < 14; ++root) {
            const Vec3 from = root < 8 ? hilum : veins;
            const Vec3 dir = normalized({side * u(0.3, 1.0), u(-1, 1), u(-1.2, 1.2)});
            growTree(a, rng, vesselStyle, from, dir, u(4, 6) * k, 0, vessels);
        }
    }
    for (Tube& t : vessels) {
        t.hu = a.huBlood;
        t.material = kVessel;
        t.over = bit(kLung) | bit(kVessel);
        a.tubes.push_back(t);
    }
}

// Airways last: all walls, then all lumens, so that lumens join cleanly.
void addAirways(Anatomy& a, const Airways& w) {
    const uint8_t inLungOnly = bit(kLung) | bit(kVessel) | bit(kWall);
    for (const Airway& s : w.segments) {
        Tube t;
        t.a = s.a;
        t.b = s.b;
        const double thick = s.central ? w.wall : std::max(0.7, 0.2 * s.ra);
        t.ra = s.ra + thick;
        t.rb = s.rb + thick;
        t.hu = a.huSoft + 10;
        t.material = kWall;
        t.over = s.central ? kAnywhere : inLungOnly;
        a.tubes.push_back(t);
    }
    for (const Airway& s : w.segments) {
        Tube t;
        t.a = s.a;
        t.b = s.b;
        t.ra = s.ra;
        t.rb = s.rb;
        t.hu = a.huAir;
        t.material = kLumen;
        t.over = s.central ? kAnywhere : static_cast<uint8_t>(inLungOnly | bit(kLumen));
        a.tubes.push_back(t);
    }
}

}  // namespace

Anatomy makeAnatomy(uint32_t seed, int slices) {
    Anatomy a;
    a.seed = seed;
    Rng rng(0x50484E544F4D0000ull ^ seed);

    placeScan(a, rng, slices);
    const double spineSkin = drawBodyOutline(a, rng);
    const double k = a.halfWidth / 160.0;  // patient size relative to a typical adult
    drawChestWall(a, rng, k, spineSkin);
    drawRibCage(a, rng, k);
    drawSpine(a, rng, k, spineSkin);
    drawLungs(a, rng, k);
    drawHeart(a, rng, k);
    drawIntensities(a, rng);
    drawLungTexture(a, rng);
    drawTable(a, rng);

    // Tubes painted over the base anatomy, in this order.
    const Airways airways = drawAirways(a, rng, k);
    const Hila hila = drawGreatVessels(a, rng, k);
    addOesophagus(a, airways);
    addClavicles(a, k);
    drawLungVessels(a, rng, k, hila);
    addAirways(a, airways);
    return a;
}

}  // namespace phantom
