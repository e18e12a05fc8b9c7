/*
 * Queues the engine's newly decided outcomes behind those still waiting, then hands out the oldest
 * by moving it.
 */
#include "ScreeningHandle.h"

bool ThermalScreening::takeOutcome(screen::ScreeningOutcome& outcome) {
    for (screen::ScreeningOutcome& decided : engine.takeOutcomes())
        outcomes.push_back(std::move(decided));
    if (outcomes.empty()) return false;
    outcome = std::move(outcomes.front());
    outcomes.pop_front();
    return true;
}
