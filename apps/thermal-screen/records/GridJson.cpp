/*
 * Turns a face box and a list of grid points into JSON and back. A missing face becomes JSON null
 * for exports but empty text for the database; an empty site list is [] in both.
 */
#include "records/GridJson.h"

namespace screen {

using nlohmann::ordered_json;

ordered_json faceJson(const std::optional<GridBox>& face) {
    if (!face) return ordered_json();
    return {{"x", face->x}, {"y", face->y}, {"width", face->width}, {"height", face->height}};
}

ordered_json sitesJson(const std::vector<GridPoint>& sites) {
    ordered_json list = ordered_json::array();
    for (const GridPoint& p : sites) list.push_back({{"x", p.x}, {"y", p.y}});
    return list;
}

std::string faceText(const std::optional<GridBox>& face) {
    return face ? faceJson(face).dump() : "";
}

std::string sitesText(const std::vector<GridPoint>& sites) { return sitesJson(sites).dump(); }

std::optional<GridBox> faceFromText(const std::string& text) {
    // With exceptions off, text that does not parse, the empty text included, gives a discarded
    // value that is no object, so the result is no face.
    const ordered_json j = ordered_json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    return GridBox{j.value("x", 0), j.value("y", 0), j.value("width", 0), j.value("height", 0)};
}

std::vector<GridPoint> sitesFromText(const std::string& text) {
    const ordered_json j = ordered_json::parse(text, nullptr, false);
    std::vector<GridPoint> sites;
    if (!j.is_array()) return sites;
    for (const ordered_json& p : j) sites.push_back({p.value("x", 0), p.value("y", 0)});
    return sites;
}

}  // namespace screen
