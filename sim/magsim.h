/*
 * magsim.h - control face of the stand-in camera library (libmagsim.so).
 *
 * libmagsim.so implements every MAG_* function of MagApi.h as a believable
 * 160 x 120 camera with a synthetic scene. The functions below let tests and
 * the reference application steer it: script results, deliver frames
 * synchronously, set the scene, and read back a log of every MAG_* call.
 *
 * All functions are thread-safe. None of them blocks longer than it takes to
 * stop the frame thread (magsim_set_auto_frames(0), magsim_reset).
 */
#ifndef MAGSIM_H
#define MAGSIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Back to the defaults: every channel free and uninitialised, one camera
 * "160Core-160019093" of 160 x 120, frames at 25 per second on the library's
 * thread, RGB conversion on, nobody in the scene, no scripted results, FFC
 * automatic every 120 s lasting 300 ms, log cleared (and logging as by
 * default, see magsim_log_enable). */
void magsim_reset(void);

/* ---- Scripting ---- */

/* Make the named MAG_ function ("MAG_LinkCamera", "MAG_EnumCameras",
 * "MAG_StartProcessImage", "MAG_GetTerminalList", "MAG_Initialize",
 * "MAG_NewChannel", "MAG_GetRectTemperatureInfo", ...) return 0 while fail is
 * non-zero. Unknown names are ignored. */
void magsim_fail(const char* function, int fail);
/* Mark channels first..last as already existing (taken by somebody else). */
void magsim_take_channels(unsigned int first, unsigned int last);
/* Number of cameras that MAG_EnumCameras finds (default 1). */
void magsim_set_camera_count(int count);
/* The camera unplugged (1) or plugged back (0): while unplugged no frame
 * reaches a callback (magsim_deliver_frame returns 0), MAG_EnumCameras and
 * MAG_LinkCamera fail; streams already processing stay open and resume their
 * frames once plugged back. */
void magsim_set_unplugged(int unplugged);
/* MAG_SetFixPara takes the frame lock (as MAG_LockFrame does) for its work
 * while on (default off): a caller that holds a lock of its own across the
 * call and takes that lock inside the frame lock elsewhere deadlocks. */
void magsim_set_fix_para_takes_frame_lock(int on);
/* Serial (at most 47 characters) and image size reported by MAG_GetCamInfo
 * for the next link. */
void magsim_set_camera(const char* serial, unsigned int width, unsigned int height);
/* Fixed results, in thousandths of a degree Celsius, for the named
 * temperature function ("MAG_GetTemperatureProbe", "MAG_FixTemperature",
 * "MAG_EstimateUnderArmTempFromForeheadRect",
 * "MAG_GetCurrentCameraInnerTemperature"); enable 0 returns to the scene. */
void magsim_script_temperature(const char* function, int value, int enable);
/* Fixed element 4 (row * 160 + column) of MAG_GetRectTemperatureInfo;
 * enable 0 returns to the scene's warmest pixel in the rectangle. */
void magsim_script_rect_position(int position, int enable);

/* ---- Frames ---- */

/* Frame thread on (default) or off. Off: frames come only from
 * magsim_deliver_frame. Switching off waits until the thread has stopped. */
void magsim_set_auto_frames(int on);
void magsim_set_frame_rate(int framesPerSecond);
/* RGB24 conversion in MAG_GetOutputBMPdataRGB24 on (default) or off; off
 * leaves the buffer untouched (for measuring the SDK's own frame cost). */
void magsim_set_rgb_conversion(int on);
/* Calls the registered frame callback once, synchronously on the caller's
 * thread, with the given state and kind. Returns 0 when no stream is
 * processing. */
int magsim_deliver_frame(unsigned int state, unsigned int kind);
/* The camera's own flat-field corrections: every periodMs (0 = never), each
 * lasting durationMs (state bit 18 set on its frames). */
void magsim_set_auto_ffc(unsigned int periodMs, unsigned int durationMs);
/* 1 while a flat-field correction is running. */
int magsim_ffc_active(void);
/* Current MAG_SetFFCMode value of the linked channel (0 automatic, 1 off). */
int magsim_ffc_mode(void);

/* Number of flat-field corrections started (automatic or MAG_TriggerFFC)
 * since the last reset. An automatic correction that falls due while
 * MAG_SetFFCMode(ch, 1) holds them off runs as soon as mode 0 is set again. */
int magsim_ffc_count(void);
/* Lowest channel whose stream is processing (MAG_StartProcessImage), or -1. */
int magsim_processing_channel(void);

/* ---- Scene ---- */

/* Room temperature, in thousandths of a degree Celsius (default 23000). */
void magsim_set_room(int roomMilli);
/* One person in front of the camera (replacing whoever the scene showed):
 * present 0/1, distance in millimetres (sets the face size: 40 px wide at
 * 500 mm), the forehead's temperature in thousandths; the inner canthi are
 * 1.25 degrees warmer, the mouth 0.11 above them (the face's warmest pixel).
 * The face is drawn as a scenario's visitor is (sim/world/Scenario.h). */
void magsim_set_person(int present, int distanceMm, int skinMilli);
/* The forehead rectangle of the nearest face in grid pixels; returns 0 when
 * nobody is drawn (nobody there, or a scenario's still is shown). */
int magsim_face_rect(int* x, int* y, int* width, int* height);
/* Camera inner temperature (default 35000). */
void magsim_set_inner_temperature(int milli);

/* ---- World ---- */

/* Plays the scenario file at path (format in sim/world/Scenario.h) against
 * the scene (the people in view, the reference source, the drift, stills)
 * and the unplugged mode, on a thread of the library's
 * own that evaluates it every 20 ms at the time since epochNs
 * (CLOCK_MONOTONIC nanoseconds; 0 = now). A scenario already playing stops
 * first; a NULL path only stops it, and so does magsim_reset. Returns 1, or
 * 0 when the file cannot be read or parsed (nothing plays then). Blocks only
 * to stop the previous player (one tick at most). */
int magsim_run_scenario(const char* path, int64_t epochNs);
/* The same for a scenario already read and parsed: scenario points at a
 * world::Scenario (sim/world/Scenario.h) of the build this library is of
 * (the reference application's), which is copied; no file is read again.
 * NULL only stops. Returns 1. Blocks as magsim_run_scenario. */
int magsim_play_scenario(const void* scenario, int64_t epochNs);

/* ---- Call log ---- */

typedef struct MagsimCall {
    char function[48]; /* e.g. "MAG_LinkCamera" */
    int64_t arg[8];    /* integer arguments in order, the channel first; for
                          MAG_StartProcessImage arg[1..6] are the six
                          OutputPara words and arg[7] the stream type */
    double farg[2];    /* float arguments: emissivity of MAG_FixTemperature;
                          fDistance and fEmissivity of MAG_SetFixPara */
    int64_t result;
} MagsimCall;

/* Number of calls logged since the last reset or clear (at most 65536 are
 * kept, the oldest dropped first). Frame-path calls
 * (MAG_GetOutputBMPdataRGB24) are logged only when logFramePath is set. */
int magsim_log_count(void);
/* Copies call i (0 = oldest kept); 0 when i is out of range. */
int magsim_log_get(int i, MagsimCall* out);
void magsim_log_clear(void);
void magsim_log_frame_path(int logFramePath);
/* Call logging on or off. Off by default, and after magsim_reset, unless
 * the environment has MAGSIM_CALL_LOG=1 when the library is first used (a
 * test that reads the log asks so): logging made the SDK's read of a
 * temperature map take 1.1 ms instead of 0.7 ms. */
void magsim_log_enable(int on);
/* Index of the first call named function at or after index from, or -1. */
int magsim_log_find(const char* function, int from);

#ifdef __cplusplus
}
#endif

#endif /* MAGSIM_H */
