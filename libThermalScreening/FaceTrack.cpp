#include "FaceTrack.h"

#include <algorithm>
#include <cmath>

namespace screen {

namespace {

// A face gone for longer than this has left (a frame or two without one is noise).
constexpr double kGapS = 0.1;
// Between two frames a person's face overlaps itself by at least this much
// (intersection over union), moves less than this share of its width, and
// changes its width by less than this factor: walking at 1 m/s at 500 mm
// changes it by 8 % a frame.
constexpr double kMinOverlap = 0.3;
constexpr double kMaxShiftShare = 0.5;
constexpr double kMaxGrowth = 1.25;
// One person's median skin temperature moves less than this between frames.
constexpr double kMaxSkinStepC = 0.5;

double overlap(const GridBox& a, const GridBox& b) {
    const int w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const int h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    if (w <= 0 || h <= 0) return 0.0;
    const double both = double(w) * h;
    return both / (double(a.width) * a.height + double(b.width) * b.height - both);
}

}  // namespace

bool FaceTrack::continues(const Seen& last, const FoundFace& face, bool fits) const {
    const GridBox& a = last.face.box;
    const GridBox& b = face.box;
    const double shift = std::hypot((a.x + a.width / 2.0) - (b.x + b.width / 2.0),
                                    (a.y + a.height / 2.0) - (b.y + b.height / 2.0));
    const double growth =
        double(std::max(a.width, b.width)) / std::max(1, std::min(a.width, b.width));
    return overlap(a, b) >= kMinOverlap && shift <= kMaxShiftShare * a.width &&
           growth <= kMaxGrowth && std::abs(face.skinC - last.face.skinC) <= kMaxSkinStepC &&
           (fits || !last.fits);
}

FaceTrack::Step FaceTrack::follow(double tS, const std::optional<FoundFace>& face, bool fits) {
    if (!face) {
        if (!m_last) return Step::Empty;
        if (tS - m_last->atS <= kGapS) return Step::Continued;
        m_last.reset();
        return Step::Ended;
    }
    if (!m_last) {
        m_last = Seen{*face, fits, tS};
        return Step::Started;
    }
    const Step step = continues(*m_last, *face, fits) ? Step::Continued : Step::Replaced;
    m_last = Seen{*face, fits, tS};
    return step;
}

}  // namespace screen
