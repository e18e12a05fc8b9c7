/*
 * ThermalScreening.h - public C interface of libThermalScreening.so, the
 * screening engine of the body-temperature screening accessory: the person
 * in front found and measured at the inner canthi, the reading corrected by
 * a reference source, judged normal / elevated / low / retry.
 *
 * The engine is a pure function of what the host feeds it: the camera's
 * temperature maps (float degrees Celsius, row by row over the SDK's
 * measurement grid, THERMAL_GRID_WIDTH x THERMAL_GRID_HEIGHT), the proximity
 * sensor's distances (millimetres), the devices' state and the time (seconds
 * since the start of screening, as the host's clock had it when each came
 * in). It holds no device code:
 * a host reads the maps with the SDK's ReadTemperatureMap and the distances
 * from its distance callback, or from anywhere else.
 *
 * Handles. ThermalScreeningCreate makes one engine with its settings; the
 * handle is opaque. Each handle is used by one thread at a time (any
 * thread, one after the other); different handles may be used on different
 * threads at once. ThermalScreeningDefaultSettings and
 * ThermalScreeningLastErrorText may be called from any thread at any time.
 *
 * Blocking. No function waits for anything. ThermalScreeningFrame does one
 * frame's work (finding the face and its canthi, the reference, the
 * decision): well below a millisecond on one core; every other function
 * returns at once.
 *
 * Failures. Every function but ThermalScreeningDestroy and
 * ThermalScreeningLastErrorText returns THERMAL_SCREENING_OK or an error code
 * below; a failed call changes nothing and sets the calling thread's last
 * error text (ThermalScreeningLastErrorText). No exception reaches the host.
 *
 * Records. Every record is passed with its size (sizeof of the record the
 * host was built with); this version knows the sizes of its own records
 * only, a later one also those of earlier versions. Temperatures are in
 * degrees Celsius, distances in millimetres, times in seconds; a figure
 * that is not there (no reading, no reference) is NAN.
 */
#ifndef THERMAL_SCREENING_H
#define THERMAL_SCREENING_H

#include <stddef.h>

#include "ThermalSDK.h" /* THERMAL_GRID_WIDTH, THERMAL_GRID_HEIGHT */

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define THERMAL_SCREENING_API __attribute__((visibility("default")))
#else
#define THERMAL_SCREENING_API
#endif

/* One engine: what it was fed so far and the person in front. */
typedef struct ThermalScreening ThermalScreening;

#define THERMAL_SCREENING_OK 0
/* ThermalScreeningTakeOutcome: no outcome waiting (not an error). */
#define THERMAL_SCREENING_NO_OUTCOME 1
/* A NULL pointer, a record size this version does not know, a time that is
 * not finite, a distance that is neither a distance nor one of
 * the two values below, a map of the wrong size. */
#define THERMAL_SCREENING_ERROR_BAD_ARGUMENT 2
/* Settings the engine cannot work with; the text names the field. */
#define THERMAL_SCREENING_ERROR_BAD_SETTINGS 3
/* Out of memory: the call answered its failure instead of ending the host. */
#define THERMAL_SCREENING_ERROR_INTERNAL 4

/* ThermalScreeningDistance: nobody in range (the SDK's distance callback
 * reports -1.0 for it too), and the proximity sensor reporting a failure. */
#define THERMAL_SCREENING_NOBODY (-1.0)
#define THERMAL_SCREENING_SENSOR_FAILURE (-2.0)

#define THERMAL_SCREENING_RULE_ABSOLUTE 0
#define THERMAL_SCREENING_RULE_RELATIVE 1

#define THERMAL_SCREENING_VERDICT_NORMAL 0
#define THERMAL_SCREENING_VERDICT_ELEVATED 1
#define THERMAL_SCREENING_VERDICT_LOW 2
#define THERMAL_SCREENING_VERDICT_RETRY 3

/* What the person in front is asked or told. */
#define THERMAL_SCREENING_PHASE_NOBODY 0         /* nobody in range */
#define THERMAL_SCREENING_PHASE_NOT_READY 1      /* warming up, reference not seen, ... */
#define THERMAL_SCREENING_PHASE_COME_CLOSER 2    /* beyond the distance window */
#define THERMAL_SCREENING_PHASE_STEP_BACK 3      /* nearer than the distance window */
#define THERMAL_SCREENING_PHASE_ONE_AT_A_TIME 4  /* more than one face in view */
#define THERMAL_SCREENING_PHASE_REMOVE_GLASSES 5 /* glasses cover the inner canthi */
#define THERMAL_SCREENING_PHASE_HOLD_STILL 6     /* in place, the reading is being taken */
#define THERMAL_SCREENING_PHASE_VERDICT 7        /* the outcome of this person's screening */
#define THERMAL_SCREENING_PHASE_NOT_IN_VIEW 8    /* no face, or one whose size does not fit the distance */
#define THERMAL_SCREENING_PHASE_STEP_TO_MIDDLE 9 /* the face touches the image's border */
#define THERMAL_SCREENING_PHASE_LOOK_AT_CAMERA 10 /* no canthus stands out */

/* The inner canthi (two sites), or the one canthus-like point of the eye region (one). */
#define THERMAL_SCREENING_SITES_MAX 2
/* Room of the text fields, the terminating zero included. */
#define THERMAL_SCREENING_NAME_MAX 32
#define THERMAL_SCREENING_TEXT_MAX 160

/* Every boundary, margin and time of the screening. Fill it with
 * ThermalScreeningDefaultSettings, then change what differs. */
typedef struct ThermalScreeningSettings {
    /* The proximity sensor's window where a person is measured (mm), and the
     * distance change between two reports that is another person. */
    double nearMm; /* 350 */
    double farMm;  /* 700 */
    double jumpMm; /* 250 */
    /* Not ready before this time from the start (the camera warming up). */
    double warmUpS; /* 2 */
    /* The reference source: a blackbody at referenceC centred at grid column
     * referenceX, row referenceY. Without one (hasReference false, the
     * default) readings are not corrected. It is unstable while its reading
     * moved more than referenceStableC within referenceWindowS; farther than
     * referenceSeenC from referenceC, or not uniform, it is not seen. */
    bool hasReference;
    int referenceX;
    int referenceY;
    double referenceC;       /* 35 */
    double referenceWindowS; /* 2 */
    double referenceStableC; /* 0.1 */
    double referenceSeenC;   /* 3 */
    /* THERMAL_SCREENING_RULE_*: absolute (the estimate against elevatedC) or
     * relative (against the trimmed mean of the last baselineCount estimates
     * plus marginC, kept within relativeBandC of elevatedC; elevatedC until
     * baselineMin of them were seen; forgotten after baselineResetS without
     * a reading). An estimate of ceilingC or more is elevated under either. */
    int rule;
    /* The estimate is the site's reading plus the site's offset. */
    double canthiOffsetC;  /* 1.30 */
    double faceMaxOffsetC; /* 1.19 */
    double elevatedC;      /* 37.34: absolute rule, elevated from this estimate on */
    double lowC;           /* 35.0: below it the skin is too cold to judge */
    double highC;          /* 42.0: above it no skin (a hot drink): retry */
    double marginC;        /* 0.45 */
    int baselineCount;     /* 20 */
    int baselineMin;       /* 5 */
    double baselineResetS; /* 900 */
    /* A reading is the median of the site over holdS of valid frames; a
     * person with none after retryS in the window gets "retry". */
    double holdS;  /* 0.6 */
    double retryS; /* 8 */
    /* A face's width in pixels at 500 mm (the camera's lens); a face whose
     * width differs from the one expected at the reported distance by more
     * than faceFitShare is not the person the sensor sees ("not in view"). */
    double faceWidthPx;  /* 40 */
    double faceFitShare; /* 0.35 */
    /* A covered reference: its last good correction is held this long, then
     * the kiosk is not ready until it reads steadily again. */
    double referenceHoldS; /* 5 */
    /* An estimate at or above ceilingC is elevated under either rule; the
     * relative rule's threshold stays within relativeBandC of elevatedC. */
    double ceilingC;      /* 38.0 */
    double relativeBandC; /* 0.3 */
} ThermalScreeningSettings;

/* A point or box on the measurement grid. A box of width 0 is no box. */
typedef struct ThermalScreeningPoint {
    int x, y;
} ThermalScreeningPoint;
typedef struct ThermalScreeningBox {
    int x, y, width, height;
} ThermalScreeningBox;

/* One person's screening outcome. */
typedef struct ThermalScreeningOutcome {
    double atS;  /* when it was decided */
    int person;  /* 1, 2, ... in the order people stepped up */
    int verdict; /* THERMAL_SCREENING_VERDICT_* */
    /* "normal", "elevated", "low", "retry" */
    char verdictKey[THERMAL_SCREENING_NAME_MAX];
    /* What the person is told: "Normal skin temperature", ... */
    char message[THERMAL_SCREENING_TEXT_MAX];
    /* "inner canthi", "face max"; empty for a retry */
    char site[THERMAL_SCREENING_NAME_MAX];
    double siteC;      /* the site's reading, reference-corrected; NAN for a retry */
    double estimateC;  /* what was judged against the threshold; NAN for a retry */
    double thresholdC; /* elevated from this estimate on */
    double lowC;       /* low below this estimate */
    /* "absolute", "relative" */
    char rule[THERMAL_SCREENING_NAME_MAX];
    /* the reference source: "ok", "none", "not seen", "unstable", "covered" */
    char reference[THERMAL_SCREENING_NAME_MAX];
    double referenceDeviationC; /* camera's reading minus its temperature; NAN unseen */
    /* why this verdict, for the operator */
    char reason[THERMAL_SCREENING_TEXT_MAX];
    double distanceMm;        /* where the person stood */
    ThermalScreeningBox face; /* the face measured; width 0 when none was seen */
    int siteCount;            /* 0, 1 (face max) or 2 (inner canthi) */
    ThermalScreeningPoint sites[THERMAL_SCREENING_SITES_MAX];
} ThermalScreeningOutcome;

/* The person in front now, and nothing of anyone else: a verdict is there
 * only while the person it was measured on stands there. */
typedef struct ThermalScreeningPerson {
    int phase;  /* THERMAL_SCREENING_PHASE_* */
    int person; /* their number; 0 with nobody in front */
    /* "nobody", "not-ready", "come-closer", "step-back", "one-at-a-time",
     * "remove-glasses", "hold-still", "verdict" */
    char phaseKey[THERMAL_SCREENING_NAME_MAX];
    /* What they are told: "Please come closer", "Hold still", the verdict's
     * message, ... */
    char message[THERMAL_SCREENING_TEXT_MAX];
    /* With phase NOT_READY: "warming up", "reference unstable", ... */
    char notReadyReason[THERMAL_SCREENING_NAME_MAX];
    double distanceMm;        /* NAN with nobody */
    ThermalScreeningBox face; /* the face measured or being measured; width 0: none */
    int siteCount;
    ThermalScreeningPoint sites[THERMAL_SCREENING_SITES_MAX];
    bool hasOutcome; /* with phase VERDICT: their outcome below */
    ThermalScreeningOutcome outcome;
} ThermalScreeningPerson;

/* Whether a person can be measured now. */
typedef struct ThermalScreeningHealth {
    bool ready;
    /* "camera down", "module down", "warming up", "reference not seen",
     * "reference unstable"; empty when ready */
    char notReadyReason[THERMAL_SCREENING_NAME_MAX];
    /* "ok", "none", "not seen", "unstable" */
    char reference[THERMAL_SCREENING_NAME_MAX];
    double referenceDeviationC; /* NAN while not seen */
    int people;                 /* who stepped up so far */
} ThermalScreeningHealth;

/* The library's version: major * 10000 + minor * 100 + patch, that of the
 * SDK it ships with (THERMAL_SDK_VERSION). Any thread, returns at once. */
THERMAL_SCREENING_API int ThermalScreeningVersion(void);

/* The settings the engine runs on by default (the values above). Any
 * thread, returns at once. Errors: BAD_ARGUMENT (NULL, unknown size). */
THERMAL_SCREENING_API int ThermalScreeningDefaultSettings(ThermalScreeningSettings* settings,
                                                          size_t size);

/* A new engine with a copy of the settings, at time 0 with the camera and
 * the module up; *screening receives its handle (NULL on failure). Any
 * thread, returns at once. Errors: BAD_ARGUMENT (NULL, unknown size),
 * BAD_SETTINGS (a figure not finite or out of its range, near not below
 * far, hold not below retry, baselineMin above baselineCount, low not below
 * high, the reference off the grid), INTERNAL. */
THERMAL_SCREENING_API int ThermalScreeningCreate(const ThermalScreeningSettings* settings,
                                                 size_t size, ThermalScreening** screening);

/* Frees the engine; NULL is ignored. The handle's thread; returns at once. */
THERMAL_SCREENING_API void ThermalScreeningDestroy(ThermalScreening* screening);

/* A distance report at tS: millimetres (>= 0), THERMAL_SCREENING_NOBODY or
 * THERMAL_SCREENING_SENSOR_FAILURE (the last distance stands: nobody begins
 * or leaves by it). A person begins when somebody is reported after nobody
 * or the distance jumps; they leave with nobody or the next jump. The
 * handle's thread; returns at once. Errors: BAD_ARGUMENT. */
THERMAL_SCREENING_API int ThermalScreeningDistance(ThermalScreening* screening, double tS,
                                                   double distanceMm);

/* A camera frame's temperatures at tS: count (THERMAL_GRID_WIDTH *
 * THERMAL_GRID_HEIGHT) floats in degrees Celsius, row by row; a pixel that
 * is not finite is no skin. The handle's thread; does the frame's work
 * (well below a millisecond). Errors: BAD_ARGUMENT, INTERNAL. */
THERMAL_SCREENING_API int ThermalScreeningFrame(ThermalScreening* screening, double tS,
                                                const float* celsius, int count);

/* The camera and the module up or lost at tS (the SDK's device-state
 * callback tells both); nobody is measured while one is lost, and the
 * reference is watched anew once the camera is back. The handle's thread;
 * returns at once. Errors: BAD_ARGUMENT. */
THERMAL_SCREENING_API int ThermalScreeningDevices(ThermalScreening* screening, double tS,
                                                  bool cameraUp, bool moduleUp);

/* The person in front now. The handle's thread; returns at once. Errors:
 * BAD_ARGUMENT. */
THERMAL_SCREENING_API int ThermalScreeningGetPerson(const ThermalScreening* screening,
                                                    ThermalScreeningPerson* person, size_t size);

/* Whether a person can be measured now. The handle's thread; returns at
 * once. Errors: BAD_ARGUMENT. */
THERMAL_SCREENING_API int ThermalScreeningGetHealth(const ThermalScreening* screening,
                                                    ThermalScreeningHealth* health, size_t size);

/* The oldest outcome decided and not yet taken, in the order they were
 * decided: THERMAL_SCREENING_OK with it written, THERMAL_SCREENING_NO_OUTCOME
 * when none waits. Call it until NO_OUTCOME after each frame or distance.
 * The handle's thread; returns at once. Errors: BAD_ARGUMENT. */
THERMAL_SCREENING_API int ThermalScreeningTakeOutcome(ThermalScreening* screening,
                                                      ThermalScreeningOutcome* outcome,
                                                      size_t size);

/* The calling thread's last failed call in words ("" before any): writes at most
 * size bytes, the terminating zero included; returns the text's full length
 * (without the zero). A NULL buffer or a size below 1 writes nothing. Any
 * thread; returns at once. */
THERMAL_SCREENING_API int ThermalScreeningLastErrorText(char* buffer, int size);

#ifdef __cplusplus
}
#endif

#endif
