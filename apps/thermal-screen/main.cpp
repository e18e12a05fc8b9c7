// thermal-screen: the reference screening application of the Thermal SDK.
//
// It loads the camera library and the SDK as a host with the camera maker's
// library does, brings the accessory up, then screens visitors until the
// run ends: by default on the simulation (the stand-in camera library, the
// module emulator on a pseudo-terminal and a scripted scenario), on the real
// accessory with --camera-lib and --port / --no-emulator.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "ProgramVersion.h"
#include "app/AppError.h"
#include "app/Console.h"
#include "app/JournalStream.h"
#include "app/Options.h"
#include "device/Bringup.h"
#include "device/FirmwareInstall.h"
#include "device/PortList.h"
#include "device/SdkLibrary.h"
#include "device/SdkLogRelay.h"
#include "fleet/Fleet.h"
#include "fleet/FleetCommand.h"
#include "kiosk/Kiosk.h"
#include "kiosk/Snapshot.h"
#include "kiosk/Summary.h"
#include "records/RecordsCommand.h"
#include "simulation/EmulatedModule.h"
#include "simulation/Simulation.h"
#include "simulation/Unplugger.h"
#include "web/WebSession.h"

namespace screen {

namespace {

// The main loop runs once per camera frame (every 40 ms at 25 frames/s),
// and at least this often while no frame comes: a module event waits that
// long at most before it is handled.
constexpr auto kMaxFrameWait = std::chrono::milliseconds(50);

std::atomic<bool> g_interrupted{false};

void onSignal(int) { g_interrupted = true; }

void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Stops the SDK on every way out once Start was called: its threads must
// not outlive main().
class StartedSdk {
public:
    explicit StartedSdk(const SdkApi& sdk) : m_sdk(sdk) {}
    ~StartedSdk() { m_sdk.Stop(); }
    StartedSdk(const StartedSdk&) = delete;
    StartedSdk& operator=(const StartedSdk&) = delete;

private:
    const SdkApi& m_sdk;
};

ModuleLink chooseModuleLink(const Options& options, const sim::ModuleEmulator* emulator,
                            const std::string& linkPath) {
    if (emulator)
        return {ModuleLink::Kind::Emulator, linkPath.empty() ? emulator->devicePath() : linkPath};
    if (!options.port.empty()) return {ModuleLink::Kind::Device, options.port};
    return {ModuleLink::Kind::UsbSearch, {}};
}

void printBanner(const LoadedLibraries& libs, const ModuleLink& link, Console& console) {
    console.line("sdk", "loaded",
                 libs.sdkPath + ", version " + std::to_string(libs.sdk.GetSDKVersion()));
    console.line("camera", "library",
                 libs.cameraPath + (libs.hasScene ? " (stand-in, simulated scene)" : ""));
    switch (link.kind) {
        case ModuleLink::Kind::Emulator:
            console.line("module", "link", "emulator on " + link.device);
            break;
        case ModuleLink::Kind::Device:
            console.line("module", "link", "device " + link.device);
            break;
        case ModuleLink::Kind::UsbSearch:
            console.line("module", "link", "USB serial port search");
            break;
    }
}

// The events of the module and the camera's corrections, handed to the kiosk.
class EventPump {
public:
    EventPump(Kiosk& kiosk, const LoadedLibraries& libs) : m_kiosk(kiosk) {
        if (libs.hasScene) m_watch.emplace(libs.scene);
    }
    bool observesCorrections() const { return m_watch.has_value(); }

    void pump() {
        m_kiosk.processInbox();
        if (!m_watch) return;
        switch (m_watch->poll()) {
            case CorrectionWatch::Change::Started:
                m_kiosk.correctionStarted(Clock::now());
                break;
            case CorrectionWatch::Change::Finished:
                m_kiosk.correctionFinished(m_watch->lastDurationS());
                break;
            case CorrectionWatch::Change::None:
                break;
        }
    }

private:
    Kiosk& m_kiosk;
    std::optional<CorrectionWatch> m_watch;
};

// What a run plays and how long it lasts.
struct RunPlan {
    const CameraFrames* frames = nullptr;  // the loop runs at their pace
    WorldPlayer* world = nullptr;          // the simulation's scenario, if any
    bool repeat = false;                   // the scenario starts over when it ends
    Unplugger* unplugger = nullptr;
    WebSession* web = nullptr;
    Fleet* fleet = nullptr;
    std::optional<double> lengthS;  // none: until Ctrl-C
};

// The screening itself: from its epoch on, tick at each new camera frame
// (or after kMaxFrameWait without one) until the run length passed or
// Ctrl-C.
void runScreening(Kiosk& kiosk, EventPump& events, const RunPlan& plan, Console& console) {
    const Clock::time_point start = Clock::now();
    kiosk.start(start);
    if (plan.world) plan.world->start(start);
    char length[32] = "until Ctrl-C";
    if (plan.lengthS) std::snprintf(length, sizeof length, "for %.1f s", *plan.lengthS);
    console.line("screening", "started", length);
    uint64_t seenFrame = 0;
    while (!g_interrupted) {
        const Clock::time_point now = Clock::now();
        const double t = console.secondsAt(now);
        if (plan.lengthS && t >= *plan.lengthS) break;
        if (plan.world) plan.world->keepPlaying(now, plan.repeat);
        if (plan.unplugger) plan.unplugger->play(t);
        events.pump();
        kiosk.tick();
        if (plan.fleet) plan.fleet->tick();
        if (plan.web) plan.web->update(kiosk);
        seenFrame = plan.frames->waitNewer(seenFrame, kMaxFrameWait);
    }
    if (g_interrupted) console.line("screening", "interrupted");
}

int run(const Options& options) {
    Console console(simulationSpeed(options));
    // A scenario is played on whatever part is simulated; it is read and
    // checked before anything starts or any file is made.
    const bool simulated = options.standInCamera() || options.emulatedModule();
    const std::unique_ptr<WorldScenario> world =
        simulated ? WorldScenario::make(options.scenarioFile, options.visitors) : nullptr;
    const std::vector<unsigned char> firmware = options.updateFile.empty()
                                                    ? std::vector<unsigned char>{}
                                                    : readFirmwareImage(options.updateFile);
    std::optional<SummaryFile> summary;
    if (!options.summaryFile.empty()) summary.emplace(options.summaryFile);
    Fleet fleet(options, console);
    std::optional<SnapshotWriter> snapshots;
    if (!options.snapshotsDir.empty()) snapshots.emplace(options.snapshotsDir);
    const LoadedLibraries libs =
        loadLibraries(options.cameraLib, options.sdkLib, options.standInCamera());
    const SdkApi& sdk = libs.sdk;
    if (options.logFrames) sdk.SetFrameLogging(true);

    const std::string linkPath = replugLinkPath(options, world.get());
    const std::unique_ptr<sim::ModuleEmulator> emulator =
        options.emulatedModule() ? startEmulator(linkPath) : nullptr;
    const ModuleLink link = chooseModuleLink(options, emulator.get(), linkPath);
    printBanner(libs, link, console);

    const ScreeningSettings settings = options.screening();
    reportScreening(settings, options.unitMode, console);
    const CameraFrames frames(sdk);
    Kiosk kiosk(sdk, frames, settings, snapshots ? &*snapshots : nullptr, console,
                options.unitMode);
    fleet.attach(kiosk, frames, options);
    EventPump events(kiosk, libs);
    // The kiosk screen in the browser: its state and frames come from here.
    const std::unique_ptr<WebSession> web =
        options.serve ? std::make_unique<WebSession>(options, sdk, frames, kiosk, console,
                                                     fleet.metricsText(), fleet.snapshotKept())
                      : nullptr;

    const SdkLogRelay logRelay(sdk, console);
    registerCallbacks(sdk);
    applySettings(sdk, options, console);
    const StartedSdk started(sdk);
    startDevices(sdk, link, console);
    reportDeviceFacts(sdk, options.unitMode, console);
    fleet.setDeviceFacts(sdk);
    if (options.preset) writePreset(sdk, *options.preset, console);
    reportPreset(sdk, console);
    events.pump();
    homeCamera(sdk, options.tilt, console);
    events.pump();
    if (!firmware.empty()) {
        installFirmware(sdk, firmware, console);
        kiosk.tellDeviceEvent(
            {console.secondsNow(), "module", "update",
             "firmware image of " + std::to_string(firmware.size()) + " bytes installed"});
    }

    std::optional<WorldPlayer> player;
    if (world)
        player.emplace(*world, libs.hasScene ? &libs.scene : nullptr, emulator.get(), console);
    std::optional<Unplugger> unplugger;
    if (options.unplugAtS)
        unplugger.emplace(*options.unplugAtS, options.unplugForS,
                          libs.hasScene ? &libs.scene : nullptr, emulator.get(), console);
    RunPlan plan;
    plan.frames = &frames;
    plan.world = player ? &*player : nullptr;
    // On the kiosk screen the simulation goes on until stopped.
    plan.repeat = web != nullptr;
    plan.unplugger = unplugger ? &*unplugger : nullptr;
    plan.web = web.get();
    plan.fleet = &fleet;
    plan.lengthS = options.durationS;
    if (!plan.lengthS && world && !plan.repeat) plan.lengthS = world->lengthS;
    runScreening(kiosk, events, plan, console);
    fleet.finish();

    const bool scripted = world && options.scenarioFile.empty();
    RunFacts facts;
    facts.unitMode = options.unitMode;
    facts.nearMm = settings.nearMm;
    facts.farMm = settings.farMm;
    facts.scripted = world != nullptr;
    facts.scenario = options.scenarioFile;
    facts.scriptedVisitors = scripted ? options.visitors : 0;
    facts.elevatedVisitor = scripted ? ScriptedVisitors::kElevatedVisitor : 0;
    facts.correctionsObserved = events.observesCorrections();
    printClosingLine(kiosk.history(), facts, console);
    if (summary) summary->write(kiosk.history(), facts);
    checkDevicesUp(sdk);
    return 0;
}

}  // namespace

// The failure that ends the program, on standard error: an error line of the
// journal when standard error is its stream.
void printFailure(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(
        stderr, "%sthermal-screen: %s\n",
        journalPrefix(isJournalStream(STDERR_FILENO), static_cast<int>(Priority::Error)).c_str(),
        message.c_str());
}

}  // namespace screen

int main(int argc, char** argv) {
    using namespace screen;
    try {
        if (argc > 1 && std::string(argv[1]) == "records")
            return runRecordsCommand({argv + 2, argv + argc}, std::cout);
        if (argc > 1 && std::string(argv[1]) == "fleet")
            return runFleetCommand({argv + 2, argv + argc}, std::cout);
        const Options options = parseOptions(argc, argv, THERMAL_SCREEN_CONFIG_FILE);
        if (options.help) {
            std::fputs(usageText(THERMAL_SCREEN_CONFIG_FILE).c_str(), stdout);
            return 0;
        }
        if (options.version) {
            std::fputs(THERMAL_VERSION_TEXT, stdout);
            return 0;
        }
        if (options.listPorts) {
            for (const std::string& line : PortList(&serial::list_ports, "/dev").lines())
                std::puts(line.c_str());
            return 0;
        }
        catchInterrupts();
        return run(options);
    } catch (const AppError& error) {
        printFailure(error.what());
        return error.exitCode();
    } catch (const std::exception& error) {
        printFailure(std::string("unexpected failure: ") + error.what());
        return kExitRuntimeError;
    }
}
