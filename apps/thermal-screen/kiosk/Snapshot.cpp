/*
 * Draws one screening outcome as a cairo picture and saves it as a PNG in a folder that the
 * constructor has made sure of. Writing paints one surface in a fixed order: the enlarged frame,
 * the marks on it, the colour bar at its right and the text band below. The frame must come first,
 * as it would cover the marks; the bar and the band come last and hide whatever a label spills
 * into their area. The mark colours come from one function that the JSON summary reads too, so
 * picture and summary agree.
 */
#include "kiosk/Snapshot.h"

#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "Wording.h"
#include "app/AppError.h"

namespace screen {

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

struct Rgb {
    double r, g, b;
};

// Cold to hot, as the camera's iron palette.
constexpr struct {
    // From 0 at the cold end to 1 at the hot end, in rising order. cairo blends linearly between
    // neighbours: at 0.45, halfway from 0.35 to 0.55, red is (0.47 + 0.86) / 2 = 0.665.
    double at;
    Rgb colour;
} kIronStops[] = {
    {0.00, {0.00, 0.00, 0.00}}, {0.15, {0.08, 0.04, 0.43}}, {0.35, {0.47, 0.08, 0.59}},
    {0.55, {0.86, 0.16, 0.24}}, {0.72, {0.98, 0.47, 0.04}}, {0.88, {1.00, 0.86, 0.16}},
    {1.00, {1.00, 1.00, 1.00}},
};

constexpr unsigned char kNormalRgb[3] = {0, 255, 0};
constexpr unsigned char kElevatedRgb[3] = {255, 0, 255};
constexpr unsigned char kLowRgb[3] = {0, 255, 255};
constexpr unsigned char kRetryRgb[3] = {128, 128, 128};

Rgb toRgb(const unsigned char* c) { return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0}; }

void setColour(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// y is the baseline, not the top of the letters. The text takes the source colour in force, so
// callers set that first.
void text(cairo_t* cr, double x, double y, double size, bool bold, const std::string& s) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, s.c_str());
}

// The RGB24 frame as a cairo surface of the frame's size.
Surface frameSurface(const Frame& frame) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, frame.width, frame.height),
                    cairo_surface_destroy);
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < frame.height; ++y) {
        // The stride is in bytes and may exceed 4 * width, so rows are found through it, while the
        // source rows are packed at 3 bytes a pixel. A target pixel is one 32-bit number,
        // 0x00RRGGBB: 255, 128, 0 becomes 0x00FF8000.
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        const unsigned char* src = frame.rgb.data() + size_t(y) * frame.width * 3;
        for (int x = 0; x < frame.width; ++x, src += 3)
            row[x] = uint32_t{src[0]} << 16 | uint32_t{src[1]} << 8 | src[2];
    }
    // Tells cairo that the pixels changed behind its back; the flush above is the other half of
    // that rule for direct access.
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

void drawThermalImage(cairo_t* cr, const Frame& frame) {
    Surface image = frameSurface(frame);
    cairo_save(cr);
    // Scale before source: a source pattern is tied to the transformation in force when it is set.
    // The restore below drops the scale, since the later drawing counts in PNG pixels.
    cairo_scale(cr, SnapshotWriter::kScale, SnapshotWriter::kScale);
    cairo_set_source_surface(cr, image.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
}

// The face box with crisp 2-pixel edges just inside its grid pixels, and a
// cross on each measured site, in the verdict's colour; the site's figure
// above the box.
void drawMeasurement(cairo_t* cr, const SnapshotContent& c) {
    const std::optional<GridBox>& face = c.outcome->face;
    // Without a face there is no figure either, because its place is derived from the box.
    if (!face) return;
    const double g = SnapshotWriter::gridScale(c.frame->width);
    const double x = int(face->x * g), y = int(face->y * g);
    const double w = int(face->width * g), h = int(face->height * g);
    const Rgb mark = toRgb(SnapshotWriter::markRgb(c.outcome->verdict));
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    setColour(cr, mark);
    cairo_set_line_width(cr, 2.0);
    // A 2-pixel line covers one pixel on both sides of its path, so the path is moved in by 1.
    // With x = 100 and w = 80 it runs from 101 to 179, and the edges fill 100 to 102 and 178 to
    // 180, inside the box.
    cairo_rectangle(cr, x + 1, y + 1, w - 2, h - 2);
    cairo_stroke(cr);
    for (const GridPoint& site : c.outcome->sites) {
        // The half moves the cross from the grid pixel's corner to its centre: at 8 PNG pixels per
        // grid pixel, site 10 is marked at 84, not 80.
        const double mx = (site.x + 0.5) * g, my = (site.y + 0.5) * g;
        cairo_move_to(cr, mx - 6, my);
        cairo_line_to(cr, mx + 6, my);
        cairo_move_to(cr, mx, my - 6);
        cairo_line_to(cr, mx, my + 6);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
    if (!c.outcome->siteC) return;
    const std::string label = formatReading(*c.outcome->siteC, c.unitMode);
    // A box too near the top has no room above it, so the label goes below: y = 30 gives a
    // baseline of 22, but y = 10 with h = 100 gives 130.
    const double ty = y > 24 ? y - 8 : y + h + 20;
    cairo_set_source_rgb(cr, 0, 0, 0);
    text(cr, x + 1, ty + 1, 16, true, label);  // shadow
    setColour(cr, mark);
    text(cr, x, ty, 16, true, label);
}

// Gradient legend at the right: cold at the bottom, hot at the top, over the
// scene's range, which holds the reading shown.
void drawColourBar(cairo_t* cr, const SnapshotContent& c, double left, double imageHeight) {
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.12);
    cairo_rectangle(cr, left, 0, SnapshotWriter::kPanelWidth, imageHeight);
    cairo_fill(cr);
    const double barX = left + 14, barTop = 40, barBottom = imageHeight - 40, barWidth = 26;
    // Runs from the bottom up, so that stop 0, the cold end, lies at barBottom. The stops are
    // fixed; the scene's range only changes the two figures at the ends.
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, barBottom, 0, barTop);
    for (const auto& stop : kIronStops)
        cairo_pattern_add_color_stop_rgb(gradient, stop.at, stop.colour.r, stop.colour.g,
                                         stop.colour.b);
    cairo_rectangle(cr, barX, barTop, barWidth, barBottom - barTop);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);

    cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
    text(cr, barX - 4, barTop - 12, 13, false,
         formatTemperature(celsiusToUnit(c.spanHighC, c.unitMode), c.unitMode));
    text(cr, barX - 4, barBottom + 24, 13, false,
         formatTemperature(celsiusToUnit(c.spanLowC, c.unitMode), c.unitMode));
}

std::string figures(const ScreeningOutcome& o, int unitMode) {
    if (!o.siteC || !o.estimateC) return "no valid reading";
    return o.site + " " + formatReading(*o.siteC, unitMode) + "    estimate " +
           formatReading(*o.estimateC, unitMode);
}

void drawTextBand(cairo_t* cr, const SnapshotContent& c, double top, double width) {
    const ScreeningOutcome& o = *c.outcome;
    cairo_set_source_rgb(cr, 0.07, 0.07, 0.07);
    cairo_rectangle(cr, 0, top, width, SnapshotWriter::kBandHeight);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    text(cr, 14, top + 24, 18, true, figures(o, c.unitMode));
    setColour(cr, toRgb(SnapshotWriter::markRgb(o.verdict)));
    text(cr, 14, top + 48, 15, true, verdictMessage(o.verdict));

    char facts[192];
    std::snprintf(facts, sizeof facts,
                  "person %d  \xC2\xB7  %s  \xC2\xB7  %.2f s  \xC2\xB7  %s  \xC2\xB7  "
                  "reference %s",
                  o.person, formatMillimetres(o.distanceMm, c.unitMode).c_str(), o.atS,
                  o.rule.c_str(), o.reference.c_str());
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    text(cr, 14, top + 72, 13, false, facts);
}

}  // namespace

const unsigned char* SnapshotWriter::markRgb(ScreeningVerdict verdict) {
    switch (verdict) {
        case ScreeningVerdict::Normal:
            return kNormalRgb;
        case ScreeningVerdict::Elevated:
            return kElevatedRgb;
        case ScreeningVerdict::Low:
            return kLowRgb;
        case ScreeningVerdict::Retry:
            break;
    }
    // Retry ends here, as would a value outside the enumeration, so callers get three readable
    // bytes in either case.
    return kRetryRgb;
}

SnapshotWriter::SnapshotWriter(std::string folder) : m_folder(std::move(folder)) {
    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
    // An existing folder is no error to create_directories. The second test catches a path that is
    // something other than a folder where no error was set.
    if (error || !std::filesystem::is_directory(m_folder))
        throw runtimeError("cannot create the snapshot folder '" + m_folder +
                           "': " + (error ? error.message() : "not a folder"));
}

// The frame and the outcome must both be set; they are used without a test for null.
std::string SnapshotWriter::write(const SnapshotContent& c, const std::string& name) const {
    const int imageWidth = c.frame->width * kScale, imageHeight = c.frame->height * kScale;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, widthFor(c.frame->width),
                                               heightFor(c.frame->height)),
                    cairo_surface_destroy);
    Context context(cairo_create(surface.get()), cairo_destroy);
    cairo_t* cr = context.get();
    drawThermalImage(cr, *c.frame);
    drawMeasurement(cr, c);
    drawColourBar(cr, c, imageWidth, imageHeight);
    drawTextBand(cr, c, imageHeight, widthFor(c.frame->width));

    const std::string path = (std::filesystem::path(m_folder) / (name + ".png")).string();
    // cairo keeps errors in the surface instead of throwing: had it failed to create this one, the
    // drawing would have done nothing and the status would surface here.
    const cairo_status_t status = cairo_surface_write_to_png(surface.get(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS)
        throw runtimeError("cannot write the snapshot '" + path +
                           "': " + cairo_status_to_string(status));
    return path;
}

}  // namespace screen
