/*
 * Paints one reading into an off-screen cairo image and saves it as a PNG. The SnapshotWriter
 * constructor makes sure the folder exists; write() then draws on one shared context: the enlarged
 * frame, the measurement marks over it, the colour bar at its right and the text band below. The
 * marks must follow the frame, which would otherwise cover them. Colour and font stay set on the
 * context from one helper to the next, so each helper sets its own colour before it paints.
 */
#include "Snapshot.h"

#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "AppError.h"

namespace screen {

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

struct Rgb {
    double r, g, b;
};

// Cold to hot, as the camera's iron palette.
constexpr struct {
    double at;
    Rgb colour;
} kIronStops[] = {
    {0.00, {0.00, 0.00, 0.00}}, {0.15, {0.08, 0.04, 0.43}}, {0.35, {0.47, 0.08, 0.59}},
    {0.55, {0.86, 0.16, 0.24}}, {0.72, {0.98, 0.47, 0.04}}, {0.88, {1.00, 0.86, 0.16}},
    {1.00, {1.00, 1.00, 1.00}},
};

// Illegal leaves the switch and takes the grey below, which also serves a value outside the enum.
Rgb verdictColour(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass:
            return {0.30, 0.85, 0.35};
        case Verdict::Fever:
            return {1.00, 0.25, 0.20};
        case Verdict::OutOfRange:
            return {1.00, 0.65, 0.10};
        case Verdict::Illegal:
            break;
    }
    return {0.7, 0.7, 0.7};
}

void setColour(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

void text(cairo_t* cr, double x, double y, double size, bool bold, const std::string& s) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, s.c_str());
}

// Measures with the font last selected on cr, so it must run after the text() call that set that
// font. The advance, unlike the inked width, tells where a following string would start.
double textWidth(cairo_t* cr, const std::string& s) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, s.c_str(), &extents);
    return extents.x_advance;
}

// The RGB24 frame as a cairo surface of the frame's size.
Surface frameSurface(const Frame& frame) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, frame.width, frame.height),
                    cairo_surface_destroy);
    // Cairo requires a flush before the pixels are touched directly, and the mark_dirty call
    // afterwards so that it does not go on using cached contents.
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    // Cairo picks the row length in bytes, so rows are found by stride and not by width times 4.
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < frame.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
        // Source rows are packed at 3 bytes a pixel with no padding; size_t keeps the offset from
        // being computed in int.
        const unsigned char* src = frame.rgb.data() + size_t(y) * frame.width * 3;
        // Each pixel becomes one native-endian 32-bit word with red highest and the top byte
        // unused: 255, 128, 0 gives 0x00FF8000.
        for (int x = 0; x < frame.width; ++x, src += 3)
            row[x] = uint32_t{src[0]} << 16 | uint32_t{src[1]} << 8 | src[2];
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

void drawThermalImage(cairo_t* cr, const Frame& frame) {
    Surface image = frameSurface(frame);
    // Save and restore confine the enlargement to this image; the later helpers work in unscaled
    // image pixels.
    cairo_save(cr);
    cairo_scale(cr, SnapshotWriter::kScale, SnapshotWriter::kScale);
    cairo_set_source_surface(cr, image.get(), 0, 0);
    // The filter belongs to the source pattern just set, so it must come after that call. Nearest
    // keeps each frame pixel a sharp block of 4 by 4 instead of a blur.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
}

// The rectangle with crisp 2-pixel edges just inside its grid pixels, a
// cross on the measured pixel and the forehead figure above it.
void drawMeasurement(cairo_t* cr, const SnapshotContent& c) {
    const double g = SnapshotWriter::gridScale(c.frame->width);
    // Truncated to whole pixels so that the edges fall on pixel borders. With g = 8, a rectangle
    // at 10 with width 5 starts at 80 and is 40 wide.
    const double x = int(c.rect.x * g), y = int(c.rect.y * g);
    const double w = int(c.rect.width * g), h = int(c.rect.height * g);
    const auto& rgb = SnapshotWriter::kRectRgb;
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_source_rgb(cr, rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0);
    cairo_set_line_width(cr, 2.0);
    // A 2-pixel line reaches 1 pixel to either side of its path, hence the inset: for x = 80 and w
    // = 40 the path runs from 81 to 119 and the edges fill 80 to 82 and 118 to 120.
    cairo_rectangle(cr, x + 1, y + 1, w - 2, h - 2);
    cairo_stroke(cr);
    // The half moves the cross to the centre of the grid pixel: markX 10 with g = 8 gives 84, not
    // the left border at 80.
    const double mx = (c.markX + 0.5) * g, my = (c.markY + 0.5) * g;
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, mx - 6, my);
    cairo_line_to(cr, mx + 6, my);
    cairo_move_to(cr, mx, my - 6);
    cairo_line_to(cr, mx, my + 6);
    cairo_stroke(cr);
    cairo_restore(cr);

    const std::string label = formatTemperature(c.temperature, c.unitMode);
    // This is the text's baseline. A rectangle at y = 100 gets its label at 92; one at y = 20 with
    // h = 40 has too little room above, so the label goes below it, at 80.
    const double ty = y > 24 ? y - 8 : y + h + 20;
    cairo_set_source_rgb(cr, 0, 0, 0);
    text(cr, x + 1, ty + 1, 16, true, label);  // shadow
    cairo_set_source_rgb(cr, rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0);
    text(cr, x, ty, 16, true, label);
}

// Gradient legend at the right: cold at the bottom, hot at the top, with
// the surveyed surface temperature range.
void drawColourBar(cairo_t* cr, const SnapshotContent& c, double left, double imageHeight) {
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.12);
    cairo_rectangle(cr, left, 0, SnapshotWriter::kPanelWidth, imageHeight);
    cairo_fill(cr);
    const double barX = left + 14, barTop = 40, barBottom = imageHeight - 40, barWidth = 26;
    // Runs from bottom to top because stop 0 is the cold end and y grows downwards.
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, barBottom, 0, barTop);
    for (const auto& stop : kIronStops)
        cairo_pattern_add_color_stop_rgb(gradient, stop.at, stop.colour.r, stop.colour.g,
                                         stop.colour.b);
    cairo_rectangle(cr, barX, barTop, barWidth, barBottom - barTop);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    // The context holds its own reference to the pattern, so this only gives up the one from its
    // creation.
    cairo_pattern_destroy(gradient);

    cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
    // Without a valid survey the ends of the bar carry words instead of figures.
    const std::string hot = c.span.valid ? formatTemperature(c.span.maximum, c.unitMode) : "hot";
    const std::string cold = c.span.valid ? formatTemperature(c.span.minimum, c.unitMode) : "cold";
    text(cr, barX - 4, barTop - 12, 13, false, hot);
    text(cr, barX - 4, barBottom + 24, 13, false, cold);
}

void drawTextBand(cairo_t* cr, const SnapshotContent& c, double top, double width) {
    cairo_set_source_rgb(cr, 0.07, 0.07, 0.07);
    cairo_rectangle(cr, 0, top, width, SnapshotWriter::kBandHeight);
    cairo_fill(cr);

    const std::string figures = "forehead " + formatTemperature(c.temperature, c.unitMode) +
                                "    body " + formatTemperature(c.bodyTemperature, c.unitMode);
    cairo_set_source_rgb(cr, 1, 1, 1);
    text(cr, 14, top + 27, 20, true, figures);
    // Must be measured here, while the bold size 20 font of the figures is still selected; the
    // verdict follows 24 pixels after them.
    const double verdictX = 14 + textWidth(cr, figures) + 24;
    setColour(cr, verdictColour(c.verdict));
    text(cr, verdictX, top + 27, 20, true, verdictText(c.verdict));

    char facts[128];
    // The escapes are the UTF-8 bytes of a middle dot. Text beyond 127 bytes would be cut, not
    // overrun the buffer.
    std::snprintf(facts, sizeof facts,
                  "visitor %d  \xC2\xB7  reading %d  \xC2\xB7  %s  \xC2\xB7  %.2f s", c.visitor,
                  c.readingNumber, formatDistance(c.distance, c.unitMode).c_str(), c.timeS);
    cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
    text(cr, 14, top + 51, 13, false, facts);
}

}  // namespace

SnapshotWriter::SnapshotWriter(std::string folder) : m_folder(std::move(folder)) {
    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
    // The return value of create_directories is no test, as it is also false for a folder that
    // already exists.
    if (error || !std::filesystem::is_directory(m_folder))
        throw runtimeError("cannot create the snapshot folder '" + m_folder +
                           "': " + (error ? error.message() : "not a folder"));
}

// The frame pointer in c must not be null. A file of the same name is replaced.
std::string SnapshotWriter::write(const SnapshotContent& c, const std::string& name) const {
    // A frame of 160 by 120 fills 640 by 480 here, and the whole PNG is 750 by 544 with panel and
    // band.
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
    // If the output surface could not be created, drawing on it did nothing and its error status
    // comes back here.
    const cairo_status_t status = cairo_surface_write_to_png(surface.get(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS)
        throw runtimeError("cannot write the snapshot '" + path +
                           "': " + cairo_status_to_string(status));
    return path;
}

}  // namespace screen
