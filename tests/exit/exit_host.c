/* A host that ends its process while the SDK runs: the module reader, the
 * event thread and the camera's frame stream are busy when it leaves.
 *
 *   exit-host MODULE_PORT return    returns from main
 *   exit-host MODULE_PORT thread    another thread calls exit() while main
 *                                   waits for it
 *
 * Exits 0 when it got as far as leaving with frames and distance reports
 * flowing, 2 when the SDK did not start, 3 when they did not flow. */
#include <ThermalSDK.h>
#include <magsim.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static atomic_int g_frames;
static atomic_int g_distances;

/* Camera frame thread. */
static void onFrame(const unsigned char* image, int width, int height, int bytesPerPixel) {
    (void)image;
    (void)width;
    (void)height;
    (void)bytesPerPixel;
    atomic_fetch_add(&g_frames, 1);
}

/* Module reader thread. */
static void onDistance(float distance) {
    (void)distance;
    atomic_fetch_add(&g_distances, 1);
}

static void* exitNow(void* unused) {
    (void)unused;
    exit(0);
}

int main(int argc, char** argv) {
    int waited;
    pthread_t exiting;

    if (argc != 3) return 2;
    SetModulePort(argv[1]);
    SetNewIRFrameDelegate(onFrame);
    SetNewDistanceDelegate(onDistance);
    SetAutoReconnect(true);
    magsim_set_auto_frames(1);
    if (!Start()) return 2;
    /* Up to 3 s for the first frames and reports. */
    for (waited = 0; waited < 300; ++waited) {
        if (atomic_load(&g_frames) >= 2 && atomic_load(&g_distances) >= 2) break;
        usleep(10 * 1000);
    }
    if (waited == 300) return 3;
    if (strcmp(argv[2], "thread") == 0) {
        if (pthread_create(&exiting, NULL, exitNow, NULL) != 0) return 2;
        for (;;) pause();
    }
    return 0;
}
