/*
 * ThermalSDK.h - public C interface of libThermal.so, the host-side SDK of the
 * body-temperature screening accessory (thermal camera + module board).
 *
 * Usable from C and C++. All functions have C linkage. There is no handle: the
 * SDK keeps one controller per process, created by the first call of any
 * function other than GetSDKVersion and kept until the process ends.
 *
 * The camera maker's library (the MAG_* functions) is not linked by the SDK:
 * the host process must provide those symbols globally, either by linking the
 * camera library into the executable or by dlopen()ing it with RTLD_GLOBAL
 * before it loads libThermal.so.
 *
 * Threads. Every function runs on the caller's thread. Callbacks never run on
 * the caller's thread; each setter below names the thread of its callback.
 * Callbacks must return promptly: the distance, distance-error and limit
 * callbacks hold up the module's reader thread and with it every reply from
 * the module; a module request made from inside such a callback cannot get its
 * reply and returns after its full timeout. The README's "Threads" page is
 * the one table of the SDK's threads, what each may call, what blocks there
 * and which locks are held.
 *
 * Blocking. Unless stated, a function returns without waiting. Module requests
 * block the caller for at most the time given in their comment.
 *
 * Failures. No function lets an exception reach the host: a call that cannot
 * get memory or a thread answers its failure value (false, -1, 0, nothing
 * written) with the last error THERMAL_ERROR_INTERNAL.
 */
#ifndef THERMAL_SDK_H
#define THERMAL_SDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define THERMAL_API __attribute__((visibility("default")))
#else
#define THERMAL_API
#endif

/* THERMAL_SDK_VERSION, the version answered by GetSDKVersion. */
#include "ThermalSDKVersion.h"

/* Maximum number of bytes written by the text getters. A text that fits is
 * copied exactly, without a terminating zero; a longer text is cut at the
 * maximum. Clear the buffer (at least max + 1 bytes) before the call and read
 * the text up to the first zero byte. */
#define THERMAL_IR_SERIAL_MAX 47     /* GetInnerIRCameraSerial */
#define THERMAL_TCM_VERSION_MAX 255  /* GetTCMVersion */
#define THERMAL_PRESET_SERIAL_MAX 16 /* GetPresetSerial */
/* GetDefaultCalibration writes exactly two ints. */
#define THERMAL_CALIBRATION_INTS 2

/* The measurement grid: the camera's pixels, THERMAL_GRID_WIDTH columns by
 * THERMAL_GRID_HEIGHT rows. Grid positions (x, y) count from the top left
 * corner; a temperature map holds its pixels row by row (index
 * y * THERMAL_GRID_WIDTH + x). */
#define THERMAL_GRID_WIDTH 160
#define THERMAL_GRID_HEIGHT 120

/* One temperature reading: 40 bytes, no padding. */
typedef struct TemperatureResult {
    double posX;            /* measured pixel's column / grid width; -1.0 when illegal */
    double posY;            /* measured pixel's row / grid height; -1.0 when illegal */
    double temperature;     /* surface temperature, current unit, offset added: the mean
                               of the 3 x 3 block around the measured pixel */
    double bodyTemperature; /* estimated body temperature, current unit, offset added,
                               from the same 3 x 3 block */
    int32_t unitMode;       /* unit mode at the time of the reading */
    int32_t level;          /* -1 out of range, 0 normal, 1 at/above alert; -100000000 illegal */
} TemperatureResult;

/* Value of every field of an illegal reading (besides posX/posY = -1 and unitMode). */
#define THERMAL_ILLEGAL_TEMPERATURE (-100000000.0)
#define THERMAL_ILLEGAL_LEVEL (-100000000)

typedef void (*ThermalFrameCallback)(const unsigned char* image, int width, int height,
                                     int bytesPerPixel);
typedef void (*ThermalDistanceCallback)(float distance);
typedef void (*ThermalDistanceErrorCallback)(void);
typedef void (*ThermalLimitCallback)(bool placed);
typedef void (*ThermalUpdateCallback)(bool success, int progress);

/* ---- Start-up and state ------------------------------------------------ */

/* THERMAL_SDK_VERSION (ThermalSDKVersion.h): major * 10000 + minor * 100 +
 * patch of the version the library was built as. Creates no controller. */
THERMAL_API int GetSDKVersion(void);

/* Start, Stop and SetModulePort may be called from any thread, also from
 * inside any SDK callback (the log callback included). They are commands that
 * the SDK's lifecycle thread runs in arrival order: a host thread waits for
 * its own, within its own time plus that of the calls queued before it, and
 * the SDK ends in the state of the last call. Called from inside an SDK
 * callback they queue their command and return at once: Stop closes for the
 * host before it returns (no further callback of the stopped link or stream
 * starts, IsWorking and GetDeviceState answer false / down) and the closing
 * follows on the lifecycle thread; Start answers true (its outcome shows in
 * IsWorking and the device state events); SetModulePort takes effect for the
 * calls queued after it. */

/* Opens the camera stream (enumerate, link camera 0, start frames; about
 * 200 ms), then the module link (serial port search or the SetModulePort
 * device). True when both opened; whichever opened stays open and works.
 * Calling it again closes and reopens both. A failed part sets the last
 * error (GetLastErrorCode: the camera part's code when both fail, the text
 * names both); a Start that opens both clears it. */
THERMAL_API bool Start(void);

/* Closes the camera stream, then the module link, and drops the cached
 * preset. Waits for the module reader thread to leave (at most ~20 ms) and for
 * the camera library to stop delivering frames; a callback that is still
 * running after 100 ms (it may wait for something the caller holds) is not
 * waited for: its thread is joined by an SDK thread once it returns, and the
 * next Start opens the module on a fresh port (its camera part fails while
 * that stream has not stopped). Once Stop returned no callback of the stopped
 * link or stream starts. Callbacks and settings stay. */
THERMAL_API void Stop(void);

/* Both open flags of the last Start. The flags stay true until Stop even when
 * the camera or the module line fails meanwhile (GetDeviceState follows the
 * failures). */
THERMAL_API bool IsWorking(void);
THERMAL_API bool IsTCMOpen(void);
THERMAL_API bool IsIROpen(void);

/* Extension: use exactly `device` (e.g. "/dev/ttyUSB1", a udev name or a
 * pseudo-terminal) for the module link at the next Start instead of searching
 * the USB serial ports for the FTDI adapter. NULL or "" goes back to the
 * search. The text is copied. */
THERMAL_API void SetModulePort(const char* device);

/* ---- Extensions: device health, self-recovery, errors, logs -------------
 * None of these changes a specified behaviour unless the host calls it. */

#define THERMAL_DEVICE_CAMERA 0
#define THERMAL_DEVICE_MODULE 1
#define THERMAL_STATE_DOWN 0
#define THERMAL_STATE_UP 1
typedef void (*ThermalDeviceStateCallback)(int device, int state);

/* Extension: called when a device goes down or comes up. The module is down
 * as soon as its line fails and up when a link opens (at Start and at every
 * reconnect); the camera is down when its stream is open but no frame came for
 * 2 s, and up again at the next frame. Stop reports nothing, and like the
 * other callbacks a report that is running when Stop is called is waited for
 * (up to 100 ms). Each change is reported once, in order, on the SDK's own
 * event thread: never on the thread that calls Start or Stop and never while
 * an SDK lock is held. */
THERMAL_API void SetDeviceStateDelegate(ThermalDeviceStateCallback callback);

/* Extension: the live state of a device (THERMAL_STATE_UP or _DOWN), -1 for
 * an unknown device. Returns at once. Unlike IsIROpen/IsTCMOpen/IsWorking,
 * which keep the flags of the last Start, this follows failures and
 * recoveries. */
THERMAL_API int GetDeviceState(int device);

/* Extension: self-recovery, off by default. While on, a failed module line is
 * opened again at most once a second (the same port, its path resolved anew,
 * or the USB search) until it works or Stop is called. A camera that is down
 * keeps its open stream: frames that arrive on it again report it up at
 * once. The SDK looks for a down camera once a second; once it is found and
 * its stream still sends nothing for 0.5 s, or when no stream is open, the
 * stream is closed and opened again. Attempts that find nothing print
 * nothing. After a reconnect the frame numbers go on, the cached preset is
 * read anew and the module is reported up; the camera is reported up at its
 * first frame. Returns at once; recovery runs on the SDK's lifecycle
 * thread. */
THERMAL_API void SetAutoReconnect(bool on);

#define THERMAL_OK 0
#define THERMAL_ERROR_NO_CAMERA 1
#define THERMAL_ERROR_CAMERA_LIBRARY_MISSING 2
#define THERMAL_ERROR_NO_ADAPTER 3
#define THERMAL_ERROR_PORT_NOT_PERMITTED 4
#define THERMAL_ERROR_PORT_UNAVAILABLE 5
#define THERMAL_ERROR_MODULE_NOT_ANSWERING 6
#define THERMAL_ERROR_UPDATE_RUNNING 7
#define THERMAL_ERROR_BAD_ARGUMENT 8
/* A call failed within the SDK itself (out of memory, no thread to be had):
 * it answered its failure value instead of ending the host. */
#define THERMAL_ERROR_INTERNAL 9

/* Extension: the error of the calling thread's last failed call (a Start
 * part, a module request, a refused setting), like errno; THERMAL_OK after a
 * call that succeeded. Returns at once. */
THERMAL_API int GetLastErrorCode(void);
/* Extension: that error in words for a technician. Writes at most size bytes,
 * the terminating zero included; returns the text's full length (without the
 * zero). A NULL buffer or a size below 1 writes nothing. Returns at once. */
THERMAL_API int GetLastErrorText(char* buffer, int size);

#define THERMAL_LOG_ERROR 0
#define THERMAL_LOG_WARNING 1
#define THERMAL_LOG_INFO 2
#define THERMAL_LOG_DEBUG 3
typedef void (*ThermalLogCallback)(int level, const char* text);

/* Extension: while set, every line the SDK would print goes to the callback
 * instead of standard output, one call per line without its line end, on the
 * thread that produced it (a host thread, the module reader, the update
 * thread, or the SDK's lifecycle thread during a Start or Stop that a host
 * thread waits for: the callback must not wait for a lock that thread
 * holds). NULL goes back to standard output. */
THERMAL_API void SetLogCallback(ThermalLogCallback callback);
/* Extension: the frame dump switch (sent and received frames); the same as
 * setting TCMVirtualDevice::LOG_FTDI_SEND_RECV (an atomic bool). Any thread;
 * returns at once. */
THERMAL_API void SetFrameLogging(bool on);

/* ---- Extension: pulling camera frames ----------------------------------
 * For hosts that would rather wait for frames on a thread of their own than
 * work in the frame callback (an interpreter, for one, would have to take its
 * own lock on the camera library's thread). The frame callback works as
 * before beside it. */

typedef struct ThermalFrameInfo {
    int32_t width;
    int32_t height;
    int32_t bytesPerPixel;
    /* 1 for the first frame kept, then one more for every frame; never
     * reset, also not by Stop and Start. 0: no frame kept yet. */
    uint64_t sequence;
    /* CLOCK_MONOTONIC, in nanoseconds, when the SDK received the frame. */
    int64_t monotonicNs;
} ThermalFrameInfo;

/* Extension: the newest camera frame, when it is newer than afterSequence.
 * The first call switches keeping on: from then on the camera library's frame
 * thread copies every RGB24 frame (one memcpy, before the frame callback) and
 * replaces the newest one with it, so a caller that falls behind gets the
 * newest frame and sees from the sequence how many it missed. Waits up to
 * timeoutMs (0 or less: not at all) for such a frame, then copies it into
 * buffer. Returns 1 with a frame copied; 0 when none newer came in time; -1
 * when buffer is NULL or smaller than the frame (width * height *
 * bytesPerPixel bytes). A non-NULL info always receives the newest kept
 * frame's description. Any thread, several at once. The frame thread waits
 * at most for the copies of the callers taking a frame at that moment, never
 * for what a caller does with its frame. */
THERMAL_API int WaitNewIRFrame(uint64_t afterSequence, int timeoutMs, unsigned char* buffer,
                               int size, ThermalFrameInfo* info);

/* ---- Extension: the temperature map -----------------------------------
 * For hosts that locate what to measure themselves (a face and its inner
 * canthi): every pixel's temperature of one frame at once. */

/* Extension: the newest frame's temperatures, emissivity-corrected, in
 * thousandths of a degree Celsius, each pixel's own (no block mean, unlike
 * ReadTemperatureAtPoint: at a small warm spot the map is the warmer), row by
 * row over the measurement grid
 * (index y * THERMAL_GRID_WIDTH + x): 19200 values, under one frame lock. Returns 19200,
 * or -1 when the buffer is NULL, count < 19200, or no camera stream is open
 * (last error set). Unit mode and offset are not applied. Any thread; blocks
 * for the frame lock and the 19200 probes (about a millisecond with the
 * stand-in camera library). */
THERMAL_API int ReadTemperatureMap(int32_t* milliCelsius, int count);

/* Extension: part of the newest frame's temperatures, as ReadTemperatureMap
 * gives them (emissivity-corrected thousandths of a degree Celsius, unit mode
 * and offset not applied), for hosts that need only some pixels of a frame
 * (a reference source's patch, a coarse view while nobody is in front). The
 * region is columns x .. x + width - 1 and rows y .. y + height - 1, wholly
 * inside the measurement grid; of it every step-th column of every step-th
 * row is read, starting at (x, y): ceil(width / step) values a row, row by
 * row, ceil(height / step) rows, under one frame lock. Returns the number of
 * values written, or -1 (last error set, nothing written) when the region
 * is empty or leaves the grid, step is below 1, the buffer is NULL or holds
 * fewer values, or no camera stream is open. Any thread; blocks for the frame
 * lock and one probe per value, each as long as one pixel of
 * ReadTemperatureMap takes. */
THERMAL_API int ReadTemperatureRegion(int x, int y, int width, int height, int step,
                                      int32_t* milliCelsius, int count);

/* ---- Callbacks ------------------------------------------------------------
 * Each setter replaces the previous pointer; NULL removes it. The new pointer
 * is used from the next event on. Pointers survive Stop and Start. */

/* Called once per camera frame on the camera library's frame thread with the
 * RGB24 image (valid only during the call), its width, height and 3. */
THERMAL_API void SetNewIRFrameDelegate(ThermalFrameCallback callback);

/* Called on the module reader thread for every distance report: -1.0 when
 * nobody is in range, else the distance in millimetres, or in inches when the
 * unit mode is non-zero. Without this callback the SDK never starts a
 * flat-field correction on its own. */
THERMAL_API void SetNewDistanceDelegate(ThermalDistanceCallback callback);

/* Called on the module reader thread when the proximity sensor fails. */
THERMAL_API void SetDistanceError(ThermalDistanceErrorCallback callback);

/* Called on the module reader thread when the limit switch changes; placed is
 * true when the camera stands at its limit place. */
THERMAL_API void SetLimitEventListener(ThermalLimitCallback callback);

/* Called on the firmware update thread at every step of an update with the
 * progress in percent (0..100). A report with success false is the last of its
 * update, and so is (true, 100). */
THERMAL_API void SetUpdateCallback(ThermalUpdateCallback callback);

/* ---- Camera and measurement -------------------------------------------- */

/* Reading at pixel (x, y) of the measurement grid: not that pixel's own
 * temperature but the mean of the 3 x 3 block centred on it (clipped at the
 * grid's edges), so it equals the mean of ReadTemperatureMap's nine values
 * there and at a pixel warmer than its neighbours reads lower than the map;
 * the body temperature is estimated from the same block. Outside the grid
 * the reading is illegal. Any thread; holds the camera library's frame lock
 * for the measurement (one probe of nine pixels). A NULL result is
 * ignored. */
THERMAL_API void ReadTemperatureAtPoint(int x, int y, TemperatureResult* result);

/* Reading at the pixel the camera library picks in the rectangle of columns
 * x .. x + width and rows y .. y + height, clipped to the grid on every side,
 * taken there as ReadTemperatureAtPoint takes it (the 3 x 3 block's mean).
 * A negative width or height, or a rectangle with no pixel in the grid, gives
 * the illegal reading without asking the camera library. A NULL result is
 * ignored. */
THERMAL_API void ReadTemperatureInRect(int x, int y, int width, int height,
                                       TemperatureResult* result);

/* A setting refused below keeps its previous value and sets the last error to
 * THERMAL_ERROR_BAD_ARGUMENT; one taken clears the last error. A reading whose
 * temperature or body temperature would not be finite is the illegal reading. */

/* Body-temperature boundaries (defaults 32.0, 40.0, 37.0), in the unit of
 * the readings. Refused (all three) when one is not finite; their order is
 * not checked. */
THERMAL_API void SetTempBoundary(double low, double high, double alert);
/* Added to both temperatures of every legal reading (default 0). Refused when
 * not finite. */
THERMAL_API void SetTempOffset(double offset);
/* 0 Celsius and millimetres (default); 1 Fahrenheit and inches; any other
 * non-zero value Celsius and inches. */
THERMAL_API void SetUnitMode(int mode);
/* Emissivity (default 0.98); applied at once to a running camera and at every
 * later Start. Refused outside (0, 1] and when not finite. */
THERMAL_API void SetEmissivity(double emissivity);

/* The camera's inner temperature in the current unit (offset not added). */
THERMAL_API double GetInnerIRCameraTemp(void);
/* The linked camera's serial, at most THERMAL_IR_SERIAL_MAX bytes, no zero
 * written; nothing is written before a camera was linked. NULL is ignored. */
THERMAL_API void GetInnerIRCameraSerial(char* buffer);
/* Starts one flat-field correction of the camera; true. */
THERMAL_API bool Trigger(void);

/* ---- Camera positioning -------------------------------------------------- */

/* Turns the camera by angle (clamped to +-250; 0 sends nothing). Blocks up to
 * 100 ms for the module's acknowledgement. True. */
THERMAL_API bool Rotate(int angle);
/* Sends the camera back to its limit place. Blocks up to 1000 ms. True. */
THERMAL_API bool LimitReset(void);

/* ---- Preset ---------------------------------------------------------------- */

/* Writes offsets and serial (first 16 characters) to the module's EEPROM.
 * True when the module confirmed within 200 ms. NULL serial: false, nothing
 * sent. The cached preset is left unchanged. */
THERMAL_API bool UpdatePreset(int offsetX, int offsetY, const char* serialNumber);
/* Reads the preset from the module again (up to 200 ms); true when valid. */
THERMAL_API bool HasPreset(void);
/* Offsets and serial of the cached preset (0 / nothing when not valid). Read
 * the module first (up to 200 ms) when nothing is cached. */
THERMAL_API int GetPresetOffsetX(void);
THERMAL_API int GetPresetOffsetY(void);
/* At most THERMAL_PRESET_SERIAL_MAX bytes, no zero written. NULL is ignored. */
THERMAL_API void GetPresetSerial(char* buffer);
/* buffer[0] = X, buffer[1] = Y: the valid preset's offsets, else the compiled-in
 * calibration table's entry for the linked camera, else 107 and 104. May read
 * the module (up to 200 ms) when nothing is cached. NULL is ignored. */
THERMAL_API void GetDefaultCalibration(int* buffer);

/* ---- Module maintenance --------------------------------------------------- */

/* The module's firmware version, at most THERMAL_TCM_VERSION_MAX bytes, no
 * zero written; nothing when the module does not answer within 200 ms. Refused
 * (nothing written) while an update runs. NULL is ignored. */
THERMAL_API void GetTCMVersion(char* buffer);
/* Copies the firmware image for the next StartUpdate. A negative length, a
 * NULL pointer with a positive length, or a call while an update runs changes
 * nothing. */
THERMAL_API void SetFirmwareData(const unsigned char* data, int length);
/* Starts the update on a thread of its own and returns at once; progress and
 * outcome arrive through the update callback. Refused while an update runs
 * (last error THERMAL_ERROR_UPDATE_RUNNING). */
THERMAL_API void StartUpdate(void);
/* Asks the module to restart; true when it answered within 500 ms. False at
 * once while an update runs. */
THERMAL_API bool SoftResetTCM(void);

#ifdef __cplusplus
}
#endif

#endif /* THERMAL_SDK_H */
