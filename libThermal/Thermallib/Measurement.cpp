// Temperature readings at a point or in a rectangle of the 160 x 120 grid,
// and the settings that shape them.
#include <algorithm>
#include <cmath>
#include <string>

#include "LastError.h"
#include "ThermalController.h"

namespace {
constexpr unsigned int PROBE_SIZE = 3;
constexpr unsigned int PIXEL_PROBE_SIZE = 1;
constexpr int RECT_INFO_POSITION = 4;
constexpr int FAHRENHEIT = 1;

// Refuses a setting: it keeps its value and the caller's last error says why.
void refuseSetting(const char* what) {
    lasterror::set(THERMAL_ERROR_BAD_ARGUMENT, std::string("refused setting: ") + what);
}

// The grid's pixels from first to last, or none.
struct Span {
    int first;
    int last;
};

// The edges start .. start + size (both inside) clipped to a grid of
// `count` pixels, computed in 64 bits so that no sum can overflow. A negative
// size or an edge range wholly outside the grid has no span.
bool clipSpan(int start, int size, int count, Span* span) {
    const int64_t end = int64_t{start} + size;
    if (size < 0 || end < 0 || start >= count) return false;
    span->first = std::max(start, 0);
    span->last = static_cast<int>(std::min<int64_t>(end, count - 1));
    return true;
}

// The camera library takes unsigned edges: only edges inside the grid may
// reach it, so a rectangle without a pixel in the grid has no edges.
bool clipToGrid(Rect rect, Span* columns, Span* rows) {
    return clipSpan(rect.x, rect.width, ThermalController::GRID_WIDTH, columns) &&
           clipSpan(rect.y, rect.height, ThermalController::GRID_HEIGHT, rows);
}

// A non-empty region wholly inside the grid, read at a step of at least 1;
// in 64 bits, so that no sum can overflow.
bool insideGrid(const GridSampling& s) {
    return s.x >= 0 && s.y >= 0 && s.width >= 1 && s.height >= 1 && s.step >= 1 &&
           int64_t{s.x} + s.width <= ThermalController::GRID_WIDTH &&
           int64_t{s.y} + s.height <= ThermalController::GRID_HEIGHT;
}

// Holds the camera library's frame lock for one measurement.
class FrameLock {
public:
    explicit FrameLock(CMagDevice& device) : m_device(device) { m_device.Lock(); }
    ~FrameLock() { m_device.Unlock(); }
    FrameLock(const FrameLock&) = delete;
    FrameLock& operator=(const FrameLock&) = delete;

private:
    CMagDevice& m_device;
};
}  // namespace

void ThermalController::readTemperatureAtPoint(int x, int y, TemperatureResult* result) {
    TemperatureResult reading;
    {
        FrameLock lock(m_magDevice);
        reading = getTemperatureAtPoint(x, y);
    }
    *result = reading;
}

void ThermalController::readTemperatureInRect(Rect rect, TemperatureResult* result) {
    Span columns;
    Span rows;
    if (!clipToGrid(rect, &columns, &rows)) {
        *result = createIllegalResult();  // not even the frame lock is taken
        return;
    }
    TemperatureResult reading;
    {
        FrameLock lock(m_magDevice);
        reading = getTemperatureInRect(rect);
    }
    *result = reading;
}

int ThermalController::readTemperatureMap(int32_t* milliCelsius, int count) {
    if (!milliCelsius || count < MAP_SIZE) {
        lasterror::set(THERMAL_ERROR_BAD_ARGUMENT,
                       "temperature map: a buffer of at least 19200 values is needed");
        return -1;
    }
    return readSamples({0, 0, GRID_WIDTH, GRID_HEIGHT, 1}, milliCelsius, "temperature map");
}

int ThermalController::readTemperatureRegion(const GridSampling& sampling, int32_t* milliCelsius,
                                             int count) {
    if (!insideGrid(sampling)) {
        lasterror::set(THERMAL_ERROR_BAD_ARGUMENT,
                       "temperature region: the region must be a part of the 160 x 120 grid "
                       "and the step at least 1");
        return -1;
    }
    const int values = sampling.columns() * sampling.rows();
    if (!milliCelsius || count < values) {
        lasterror::set(THERMAL_ERROR_BAD_ARGUMENT, "temperature region: a buffer of at least " +
                                                       std::to_string(values) +
                                                       " values is needed");
        return -1;
    }
    return readSamples(sampling, milliCelsius, "temperature region");
}

int ThermalController::readSamples(const GridSampling& sampling, int32_t* milliCelsius,
                                   const char* what) {
    if (!m_bStreamOpen) {
        lasterror::set(THERMAL_ERROR_NO_CAMERA, std::string(what) + ": no camera stream is open");
        return -1;
    }
    float emissivity;
    {
        MutexLock lock(m_mtxCameraState);
        emissivity = m_fixPara.fEmissivity;
    }
    int32_t* out = milliCelsius;
    {
        FrameLock lock(m_magDevice);
        for (int y = sampling.y; y < sampling.y + sampling.height; y += sampling.step)
            for (int x = sampling.x; x < sampling.x + sampling.width; x += sampling.step)
                *out++ = m_magDevice.FixTemperature(
                    m_magDevice.GetTemperatureProbe(x, y, PIXEL_PROBE_SIZE), emissivity, x, y);
    }
    lasterror::clear();
    return static_cast<int>(out - milliCelsius);
}

TemperatureResult ThermalController::getTemperatureAtPoint(int x, int y) {
    if (x < 0 || x >= GRID_WIDTH || y < 0 || y >= GRID_HEIGHT) return createIllegalResult();
    float emissivity;
    {
        MutexLock lock(m_mtxCameraState);
        emissivity = m_fixPara.fEmissivity;
    }
    const int probe = m_magDevice.GetTemperatureProbe(x, y, PROBE_SIZE);
    const int temperature = m_magDevice.FixTemperature(probe, emissivity, x, y);
    const int left = std::max(x - 1, 0);
    const int top = std::max(y - 1, 0);
    const int right = std::min(x + 1, GRID_WIDTH - 1);
    const int bottom = std::min(y + 1, GRID_HEIGHT - 1);
    const int body = m_magDevice.EstimateUnderArmTempFromForeheadRect(left, top, right, bottom);
    return createLegalResult(x, y, temperature, body);
}

TemperatureResult ThermalController::getTemperatureInRect(Rect rect) {
    Span columns;
    Span rows;
    if (!clipToGrid(rect, &columns, &rows)) return createIllegalResult();
    int info[5] = {0, 0, 0, 0, 0};
    if (!m_magDevice.GetRectTemperatureInfo(columns.first, rows.first, columns.last, rows.last,
                                            info))
        return createIllegalResult();
    const int position = info[RECT_INFO_POSITION];
    return getTemperatureAtPoint(position % GRID_WIDTH, position / GRID_WIDTH);
}

TemperatureResult ThermalController::createLegalResult(int x, int y, int temperature,
                                                       int bodyTemperature) {
    const ReadingSettings settings = readingSettings();
    const double surface = milliCelsiusToUnit(temperature, settings.unitMode) + settings.offset;
    const double body = milliCelsiusToUnit(bodyTemperature, settings.unitMode) + settings.offset;
    // No comparison holds for a value that is not finite: it would pass as
    // normal, so it is no reading at all.
    if (!std::isfinite(surface) || !std::isfinite(body)) return createIllegalResult();
    int level = 0;
    if (body > settings.highBoundary || body < settings.lowBoundary)
        level = -1;
    else if (body >= settings.alertBoundary)
        level = 1;
    TemperatureResult result;
    result.posX = static_cast<double>(static_cast<float>(x) / static_cast<float>(GRID_WIDTH));
    result.posY = static_cast<double>(static_cast<float>(y) / static_cast<float>(GRID_HEIGHT));
    result.temperature = surface;
    result.bodyTemperature = body;
    result.unitMode = settings.unitMode;
    result.level = level;
    return result;
}

TemperatureResult ThermalController::createIllegalResult() {
    TemperatureResult result;
    result.posX = -1.0;
    result.posY = -1.0;
    result.temperature = THERMAL_ILLEGAL_TEMPERATURE;
    result.bodyTemperature = THERMAL_ILLEGAL_TEMPERATURE;
    result.unitMode = unitMode();
    result.level = THERMAL_ILLEGAL_LEVEL;
    return result;
}

double ThermalController::milliCelsiusToUnit(int milliCelsius, int unitMode) {
    const double celsius = milliCelsius * 0.001;
    return unitMode == FAHRENHEIT ? 1.8 * celsius + 32 : celsius;
}

void ThermalController::setTempBoundary(double low, double high, double alert) {
    if (!std::isfinite(low) || !std::isfinite(high) || !std::isfinite(alert))
        return refuseSetting("temperature boundaries that are not finite");
    {
        MutexLock lock(m_mtxSettings);
        m_settings.lowBoundary = low;
        m_settings.highBoundary = high;
        m_settings.alertBoundary = alert;
    }
    lasterror::clear();
}

void ThermalController::setTempOffset(double offset) {
    if (!std::isfinite(offset)) return refuseSetting("a temperature offset that is not finite");
    {
        MutexLock lock(m_mtxSettings);
        m_settings.offset = offset;
    }
    lasterror::clear();
}

void ThermalController::setUnitMode(int mode) {
    MutexLock lock(m_mtxSettings);
    m_settings.unitMode = mode;
}

int ThermalController::unitMode() { return readingSettings().unitMode; }

ThermalController::ReadingSettings ThermalController::readingSettings() {
    MutexLock lock(m_mtxSettings);
    return m_settings;
}

void ThermalController::setEmissivity(double emissivity) {
    // The negated test also refuses NaN, for which every comparison is false.
    if (!(emissivity > 0.0 && emissivity <= 1.0))
        return refuseSetting("an emissivity outside (0, 1]");
    lasterror::clear();
    m_dEmissivity = emissivity;
    if (!m_magDevice.IsInitialized()) return;
    struct_FixPara para;
    {
        MutexLock lock(m_mtxCameraState);
        m_fixPara.fEmissivity = static_cast<float>(emissivity);
        para = m_fixPara;
    }
    // Outside the lock: the camera library may take its frame lock here,
    // while a reading takes this lock inside the frame lock.
    m_magDevice.SetFixPara(&para, FIX_SELECTION);
}
