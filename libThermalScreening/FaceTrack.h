// FaceTrack: the face in front followed from frame to frame, so that a
// verdict and the frames of a hold belong to one person. The face in a new
// frame continues the track when it overlaps the last one well, has not
// jumped, has kept its size and its skin temperature (one person's skin
// does not change by half a degree within a frame; the next person's does),
// and still fits the distance if it did. A track that saw no face for
// longer than a short gap (a frame or two of noise) has ended.
#ifndef THERMAL_SCREENING_FACETRACK_H
#define THERMAL_SCREENING_FACETRACK_H

#include <optional>

#include "FaceFinder.h"

namespace screen {

class FaceTrack {
public:
    // What a frame did to the track.
    //  Empty: no face and no track; Started: a face after none;
    //  Continued: the same face (or a short gap); Ended: the face left;
    //  Replaced: another face took its place, and the track follows it now.
    enum class Step { Empty, Started, Continued, Ended, Replaced };

    // The face in front at tS (none: no face), and whether its size fits
    // the distance reported. Any thread, no blocking; one screening's track.
    Step follow(double tS, const std::optional<FoundFace>& face, bool fits);
    // Forgets the track (the person left).
    void reset() { m_last.reset(); }
    bool active() const { return m_last.has_value(); }

private:
    struct Seen {
        FoundFace face;
        bool fits = false;
        double atS = 0.0;
    };
    bool continues(const Seen& last, const FoundFace& face, bool fits) const;

    std::optional<Seen> m_last;
};

}  // namespace screen

#endif
