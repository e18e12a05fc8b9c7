// bare_host: the least a host of the SDK does, for kiosk_cost_bench to set
// thermal-screen beside. It opens the stand-in camera and the module on the
// given port, then on its main thread takes every frame from the SDK's
// newest-frame mailbox, and with --map also reads each frame's temperature
// map, until SIGTERM. With --scenario it plays that world scenario on the
// stand-in camera, as thermal-screen does.
//
//   bare_host --port DEV [--map] [--scenario FILE]
#include <ThermalSDK.h>
#include <magsim.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    std::string port, scenario;
    bool map = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc)
            port = argv[++i];
        else if (arg == "--scenario" && i + 1 < argc)
            scenario = argv[++i];
        else if (arg == "--map")
            map = true;
        else {
            std::fprintf(stderr, "usage: bare_host --port DEV [--map] [--scenario FILE]\n");
            return 2;
        }
    }
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    if (!scenario.empty() && !magsim_run_scenario(scenario.c_str(), 0)) {
        std::fprintf(stderr, "bare_host: the scenario %s does not play\n", scenario.c_str());
        return 1;
    }
    SetModulePort(port.c_str());
    if (!Start()) {
        std::fprintf(stderr, "bare_host: the camera or the module did not open\n");
        return 1;
    }
    std::vector<unsigned char> image(THERMAL_GRID_WIDTH * THERMAL_GRID_HEIGHT * 3);
    std::vector<int32_t> milli(THERMAL_GRID_WIDTH * THERMAL_GRID_HEIGHT);
    ThermalFrameInfo info{};
    while (!g_stop) {
        if (WaitNewIRFrame(info.sequence, 1000, image.data(), static_cast<int>(image.size()),
                           &info) != 1)
            continue;
        if (map) ReadTemperatureMap(milli.data(), static_cast<int>(milli.size()));
    }
    Stop();
    return 0;
}
