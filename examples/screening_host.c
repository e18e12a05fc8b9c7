/* A screening host in C: the SDK's temperature maps, distance reports and
 * device states go into the screening library, which finds the person in
 * front, measures the inner canthi, corrects by the reference source and
 * judges. Runs on the simulation: the stand-in camera and the module
 * emulator play one scenario from one epoch.
 *
 * Build against an installed SDK with CMake (see CMakeLists.txt) or with
 *   cc screening_host.c $(pkg-config --cflags --libs thermal-sdk thermal-screening thermal-sim)
 * Run: tcm-emulator --link /tmp/module --scenario FILE --epoch NS &
 *      ./screening-host /tmp/module FILE NS COL,ROW,C [visitors]
 * (NS: a CLOCK_MONOTONIC instant in nanoseconds; COL,ROW,C: the scenario's
 * reference source). Prints one line per outcome; exits 0 once `visitors`
 * (default 2) were screened within 20 s.
 */
#define _POSIX_C_SOURCE 200809L
#include <ThermalScreening.h>
#include <ThermalSDK.h>
#include <magsim.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#define CELLS (THERMAL_GRID_WIDTH * THERMAL_GRID_HEIGHT)

/* What the SDK's threads report, for the main thread to pass on: the
 * callbacks only store, never block. */
static atomic_int g_reports;       /* distance reports so far */
static _Atomic float g_distance;   /* the last one: mm, or -1 for nobody */
static atomic_int g_failures;      /* sensor failures so far */
static atomic_int g_cameraUp = 1;
static atomic_int g_moduleUp = 1;

/* Module reader thread. */
static void onDistance(float distance) {
    atomic_store(&g_distance, distance);
    atomic_fetch_add(&g_reports, 1);
}
static void onDistanceError(void) { atomic_fetch_add(&g_failures, 1); }

/* SDK event thread. */
static void onDeviceState(int device, int state) {
    atomic_store(device == THERMAL_DEVICE_CAMERA ? &g_cameraUp : &g_moduleUp,
                 state == THERMAL_STATE_UP);
}

static double secondsSince(const struct timespec* start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start->tv_sec) + (now.tv_nsec - start->tv_nsec) / 1e9;
}

static int fail(const char* what) {
    char text[THERMAL_SCREENING_TEXT_MAX];
    ThermalScreeningLastErrorText(text, sizeof text);
    fprintf(stderr, "screening-host: %s: %s\n", what, text);
    return 1;
}

/* Passes on what the SDK's threads reported since the last call. */
static int feedEvents(ThermalScreening* screening, double t, int* reports, int* failures,
                      int* cameraUp, int* moduleUp) {
    int code = THERMAL_SCREENING_OK;
    if (atomic_load(&g_reports) != *reports) {
        *reports = atomic_load(&g_reports);
        code = ThermalScreeningDistance(screening, t, atomic_load(&g_distance));
    }
    if (code == THERMAL_SCREENING_OK && atomic_load(&g_failures) != *failures) {
        *failures = atomic_load(&g_failures);
        code = ThermalScreeningDistance(screening, t, THERMAL_SCREENING_SENSOR_FAILURE);
    }
    if (code == THERMAL_SCREENING_OK &&
        (atomic_load(&g_cameraUp) != *cameraUp || atomic_load(&g_moduleUp) != *moduleUp)) {
        *cameraUp = atomic_load(&g_cameraUp);
        *moduleUp = atomic_load(&g_moduleUp);
        code = ThermalScreeningDevices(screening, t, *cameraUp, *moduleUp);
    }
    return code;
}

static void printOutcome(const ThermalScreeningOutcome* o) {
    printf("person %d: %s", o->person, o->verdictKey);
    if (o->siteCount > 0 && o->estimateC == o->estimateC) /* not NAN */
        printf(", %s %.2f C, estimate %.2f C, threshold %.2f C", o->site, o->siteC,
               o->estimateC, o->thresholdC);
    printf(", reference %s (%s)\n", o->reference, o->reason);
}

static int screen(ThermalScreening* screening, int visitors) {
    static int32_t milli[CELLS];
    static float celsius[CELLS];
    static unsigned char image[CELLS * 3]; /* the RGB24 frame, unused here */
    struct timespec start;
    ThermalFrameInfo info;
    ThermalScreeningOutcome outcome;
    uint64_t last = 0;
    int reports = 0, failures = 0, cameraUp = 1, moduleUp = 1, screened = 0, i;

    clock_gettime(CLOCK_MONOTONIC, &start);
    while (screened < visitors && secondsSince(&start) < 20.0) {
        /* Waits up to 200 ms for a frame newer than the last one. */
        if (WaitNewIRFrame(last, 200, image, sizeof image, &info) != 1) continue;
        last = info.sequence;
        const double t = secondsSince(&start);
        if (feedEvents(screening, t, &reports, &failures, &cameraUp, &moduleUp))
            return fail("event refused");
        if (ReadTemperatureMap(milli, CELLS) != CELLS) continue; /* the camera is down */
        for (i = 0; i < CELLS; ++i) celsius[i] = milli[i] / 1000.0f;
        if (ThermalScreeningFrame(screening, t, celsius, CELLS)) return fail("frame refused");
        while (ThermalScreeningTakeOutcome(screening, &outcome, sizeof outcome) ==
               THERMAL_SCREENING_OK) {
            printOutcome(&outcome);
            ++screened;
        }
    }
    printf("screened %d of %d\n", screened, visitors);
    return screened == visitors ? 0 : 1;
}

int main(int argc, char** argv) {
    ThermalScreeningSettings settings;
    ThermalScreening* screening = NULL;
    int result;

    if (argc < 5) {
        fprintf(stderr, "usage: screening-host MODULE SCENARIO EPOCH_NS COL,ROW,C [visitors]\n");
        return 2;
    }
    ThermalScreeningDefaultSettings(&settings, sizeof settings);
    settings.hasReference =
        sscanf(argv[4], "%d,%d,%lf", &settings.referenceX, &settings.referenceY,
               &settings.referenceC) == 3;
    if (ThermalScreeningCreate(&settings, sizeof settings, &screening) != THERMAL_SCREENING_OK)
        return fail("settings refused");

    /* The stand-in camera plays the scenario the emulator plays. */
    if (!magsim_run_scenario(argv[2], strtoll(argv[3], NULL, 10))) return 1;
    SetModulePort(argv[1]);
    SetNewDistanceDelegate(onDistance);
    SetDistanceError(onDistanceError);
    SetDeviceStateDelegate(onDeviceState);
    if (!Start()) {
        fprintf(stderr, "screening-host: the SDK did not start\n");
        return 1;
    }
    result = screen(screening, argc > 5 ? atoi(argv[5]) : 2);
    Stop();
    ThermalScreeningDestroy(screening);
    return result;
}
