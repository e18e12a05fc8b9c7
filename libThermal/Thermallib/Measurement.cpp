// Temperature readings at a point or in a rectangle of the 160 x 120 grid,
// and the settings that shape them.
#include <algorithm>

#include "ThermalController.h"

namespace {
constexpr unsigned int PROBE_SIZE = 3;
constexpr double ILLEGAL_TEMPERATURE = -100000000.0;
constexpr int ILLEGAL_LEVEL = -100000000;
constexpr int RECT_INFO_POSITION = 4;
constexpr int FAHRENHEIT = 1;

double toUnit(int milliCelsius, int unitMode) {
    const double celsius = milliCelsius * 0.001;
    return unitMode == FAHRENHEIT ? 1.8 * celsius + 32 : celsius;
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
    TemperatureResult reading;
    {
        FrameLock lock(m_magDevice);
        reading = getTemperatureInRect(rect);
    }
    *result = reading;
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
    // Only the edges that leave the grid outward are clipped; the camera
    // library judges everything else.
    // The far edges are summed in 64 bits so that huge sizes cannot overflow.
    const int top = std::max(rect.y, 0);
    const int bottom =
        static_cast<int>(std::min<int64_t>(int64_t{rect.y} + rect.height, GRID_HEIGHT - 1));
    const int left = std::max(rect.x, 0);
    const int right =
        static_cast<int>(std::min<int64_t>(int64_t{rect.x} + rect.width, GRID_WIDTH - 1));
    int info[5] = {0, 0, 0, 0, 0};
    if (!m_magDevice.GetRectTemperatureInfo(left, top, right, bottom, info))
        return createIllegalResult();
    const int position = info[RECT_INFO_POSITION];
    return getTemperatureAtPoint(position % GRID_WIDTH, position / GRID_WIDTH);
}

TemperatureResult ThermalController::createLegalResult(int x, int y, int temperature,
                                                       int bodyTemperature) {
    const int unitMode = m_nUnitMode;
    const double offset = m_dTempOffset;
    const double surface = toUnit(temperature, unitMode) + offset;
    const double body = toUnit(bodyTemperature, unitMode) + offset;
    int level = 0;
    if (body > m_dHighBoundary || body < m_dLowBoundary)
        level = -1;
    else if (body >= m_dAlertBoundary)
        level = 1;
    TemperatureResult result;
    result.posX = static_cast<double>(static_cast<float>(x) / static_cast<float>(GRID_WIDTH));
    result.posY = static_cast<double>(static_cast<float>(y) / static_cast<float>(GRID_HEIGHT));
    result.temperature = surface;
    result.bodyTemperature = body;
    result.unitMode = unitMode;
    result.level = level;
    return result;
}

TemperatureResult ThermalController::createIllegalResult() {
    TemperatureResult result;
    result.posX = -1.0;
    result.posY = -1.0;
    result.temperature = ILLEGAL_TEMPERATURE;
    result.bodyTemperature = ILLEGAL_TEMPERATURE;
    result.unitMode = m_nUnitMode;
    result.level = ILLEGAL_LEVEL;
    return result;
}

void ThermalController::setTempBoundary(double low, double high, double alert) {
    m_dLowBoundary = low;
    m_dHighBoundary = high;
    m_dAlertBoundary = alert;
}

void ThermalController::setTempOffset(double offset) { m_dTempOffset = offset; }

void ThermalController::setUnitMode(int mode) { m_nUnitMode = mode; }

void ThermalController::setEmissivity(double emissivity) {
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
