// CohortModel: the published figures the screening's operating point is
// chosen on, and what they give for a threshold.
//
// Zhou et al., J. Biomed. Opt. 25(9) 097002, 2020 (the first image of each
// of about 1000 adults, one camera, fever = oral 37.5 °C or more): the
// inner-canthi maximum of the afebrile (897) was 35.59 °C (SD 0.41), of the
// febrile (106) 36.76 °C (SD 0.60); the afebrile oral minus inner-canthi
// difference +1.30 °C with a person-to-person SD of 0.37 °C. Each group's
// canthi are modelled as normal with the group's mean and SD; those SDs are
// measured on people sorted by their oral reading, so they already hold the
// person-to-person spread of oral minus canthi. A canthi threshold T then
// finds the febrile with sensitivity P(febrile canthi >= T) and passes the
// afebrile with specificity P(afebrile canthi < T).
#ifndef THERMAL_SCREENING_COHORTMODEL_H
#define THERMAL_SCREENING_COHORTMODEL_H

namespace screen {

struct GroupFigures {
    double canthiMeanC;
    double canthiSdC;
    int people;
};

namespace cohort {

constexpr GroupFigures kAfebrile{35.59, 0.41, 897};
constexpr GroupFigures kFebrile{36.76, 0.60, 106};
// Oral minus inner canthi among the afebrile: its mean and its spread.
constexpr double kOralMinusCanthiC = 1.30;
constexpr double kOralMinusCanthiSdC = 0.37;
// Fever, as an oral reading.
constexpr double kFeverOralC = 37.5;

// What the model gives for an inner-canthi threshold (°C). Any thread.
double sensitivityAt(double canthiThresholdC);
double specificityAt(double canthiThresholdC);
// The canthi threshold that finds this share of the febrile.
double canthiThresholdFor(double sensitivity);

}  // namespace cohort
}  // namespace screen

#endif
