/* A minimal screening host in C: registers callbacks, starts the SDK on the
 * stand-in camera, reads the forehead of the simulated person and stops.
 *
 * Build against an installed SDK with CMake (see CMakeLists.txt) or with
 *   cc minimal_host.c $(pkg-config --cflags --libs thermal-sdk thermal-sim)
 * Run: ./minimal-host [module-device]   (without a module the camera still works)
 */
#include <ThermalSDK.h>
#include <magsim.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static volatile int g_frames = 0;

/* Camera library's frame thread: count only, never block here. */
static void onFrame(const unsigned char* image, int width, int height, int bytesPerPixel) {
    (void)image;
    (void)width;
    (void)height;
    (void)bytesPerPixel;
    g_frames++;
}

/* Module reader thread. */
static void onDistance(float distance) { printf("distance %.1f\n", distance); }

int main(int argc, char** argv) {
    char serial[THERMAL_IR_SERIAL_MAX + 1];
    int x, y, width, height;
    TemperatureResult reading;

    printf("Thermal SDK %d\n", GetSDKVersion());
    if (argc > 1) SetModulePort(argv[1]);
    SetNewIRFrameDelegate(onFrame);
    SetNewDistanceDelegate(onDistance);

    /* A person at 50 cm with a forehead at 34.8 degrees, in the stand-in's scene. */
    magsim_set_person(1, 500, 34800);

    Start();
    printf("camera %s, module %s\n", IsIROpen() ? "open" : "closed",
           IsTCMOpen() ? "open" : "closed");
    if (!IsIROpen()) return 1;

    memset(serial, 0, sizeof serial);
    GetInnerIRCameraSerial(serial);
    printf("camera serial %s\n", serial);

    usleep(300 * 1000);
    if (!magsim_face_rect(&x, &y, &width, &height)) return 1;
    ReadTemperatureInRect(x, y, width, height, &reading);
    printf("forehead %.2f C, body %.2f C, level %d, frames %d\n", reading.temperature,
           reading.bodyTemperature, reading.level, g_frames);
    Stop();
    return reading.level == THERMAL_ILLEGAL_LEVEL || g_frames == 0;
}
