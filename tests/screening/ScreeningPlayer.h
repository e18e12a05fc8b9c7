// ScreeningPlayer: drives a Screening as the kiosk does, from drawn scenes:
// a frame every 40 ms and a distance report every 100 ms.
#ifndef TESTS_SCREENING_SCREENINGPLAYER_H
#define TESTS_SCREENING_SCREENINGPLAYER_H

#include <vector>

#include "DrawnScene.h"
#include "Screening.h"

namespace screen {

class ScreeningPlayer {
public:
    static constexpr double kFrameS = 0.04;

    explicit ScreeningPlayer(const ScreeningSettings& settings) : m_screening(settings) {}

    // The scene for seconds, somebody at distanceMm (nothing: nobody);
    // returns the outcomes decided meanwhile. Still: the scene is drawn
    // once, with the drift at its start (quicker, for long runs).
    std::vector<ScreeningOutcome> play(const DrawnScene& scene, std::optional<double> distanceMm,
                                       double seconds, bool still = false) {
        std::vector<ScreeningOutcome> outcomes;
        TemperatureMap map;
        for (const double end = m_t + seconds; m_t < end - 1e-9; m_t += kFrameS) {
            if (m_t >= m_nextReportS) {
                m_screening.onDistance(m_t, distanceMm);
                m_nextReportS = m_t + 0.1 - 1e-9;
            }
            if (!still || map.celsius.empty()) {
                DrawnScene frame = scene;
                frame.noiseSeed = ++m_frames;
                frame.driftC += m_driftPerS * m_t;
                map = frame.draw();
            }
            m_screening.onFrame(m_t, map);
            for (ScreeningOutcome& o : m_screening.takeOutcomes()) outcomes.push_back(o);
        }
        return outcomes;
    }

    // From now on the camera drifts by this much every second (since 0).
    void drift(double cPerS) { m_driftPerS = cPerS; }
    Screening& screening() { return m_screening; }
    double now() const { return m_t; }

private:
    Screening m_screening;
    double m_t = 0.0;
    double m_nextReportS = 0.0;
    double m_driftPerS = 0.0;
    unsigned m_frames = 0;
};

}  // namespace screen

#endif
