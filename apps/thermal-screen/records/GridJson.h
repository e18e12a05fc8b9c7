// GridJson: the face box and the measuring sites of an outcome as JSON,
// {"x":..,"y":..,"width":..,"height":..} and [{"x":..,"y":..}, ...], the
// form the records keep them in and export them.
#ifndef THERMAL_SCREEN_RECORDS_GRIDJSON_H
#define THERMAL_SCREEN_RECORDS_GRIDJSON_H

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Outcome.h"

namespace screen {

// null without a face.
nlohmann::ordered_json faceJson(const std::optional<GridBox>& face);
nlohmann::ordered_json sitesJson(const std::vector<GridPoint>& sites);

// As text in the database: "" without a face; what does not parse is none.
std::string faceText(const std::optional<GridBox>& face);
std::string sitesText(const std::vector<GridPoint>& sites);
std::optional<GridBox> faceFromText(const std::string& text);
std::vector<GridPoint> sitesFromText(const std::string& text);

}  // namespace screen

#endif
