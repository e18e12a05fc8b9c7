// The command line's screening figures as the screening gets them: in °C and
// millimetres whatever the unit, with the simulation's reference by default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/AppError.h"
#include "app/Options.h"
#include "fleet/TopicText.h"

namespace screen {
namespace {

// Builds the argc and argv that main would get, with the program's name in front. The name is
// inserted before the pointers are taken, because the insertion moves the strings and would leave
// earlier pointers dangling. The pointers lead into args, the function's own copy, so they are
// good until it returns.
Options parse(std::vector<std::string> args) {
    args.insert(args.begin(), "thermal-screen");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    return parseOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(ScreeningOptions, DefaultsAreThePublishedOnesWithTheSimulationsReference) {
    const ScreeningSettings s = parse({}).screening();
    EXPECT_EQ(s.rule, DecisionRule::Absolute);
    EXPECT_DOUBLE_EQ(s.elevatedC, 37.34);  // the operating point chosen for sensitivity
    EXPECT_DOUBLE_EQ(s.ceilingC, 38.0);
    EXPECT_DOUBLE_EQ(s.canthiOffsetC, 1.30);
    EXPECT_DOUBLE_EQ(s.farMm, 700.0);
    ASSERT_TRUE(s.reference);
    EXPECT_EQ(s.reference->x, kSimulatedReference.x);
    EXPECT_EQ(s.reference->y, kSimulatedReference.y);
    EXPECT_DOUBLE_EQ(s.reference->setC, kSimulatedReference.setC);
    EXPECT_FALSE(parse({"--no-reference"}).screening().reference);
    // A real camera has no default reference source.
    EXPECT_FALSE(parse({"--camera-lib", "libcam.so", "--simulate-module"}).screening().reference);
}

TEST(ScreeningOptions, FahrenheitFiguresReachTheScreeningInCelsius) {
    // --unit after the figures still counts for them.
    const ScreeningSettings s =
        parse({"--alert", "99.5", "--low", "95", "--margin", "1.8", "--canthi-offset", "2.7",
               "--reference", "10,20,95", "--reference-stable", "0.18", "--rule", "relative",
               "--ceiling", "100.4", "--relative-band", "0.9", "--unit", "f"})
            .screening();
    EXPECT_NEAR(s.elevatedC, 37.5, 1e-9);
    EXPECT_NEAR(s.lowC, 35.0, 1e-9);
    EXPECT_NEAR(s.marginC, 1.0, 1e-9);
    EXPECT_NEAR(s.canthiOffsetC, 1.5, 1e-9);
    EXPECT_NEAR(s.referenceStableC, 0.1, 1e-9);
    EXPECT_NEAR(s.ceilingC, 38.0, 1e-9);
    EXPECT_NEAR(s.relativeBandC, 0.5, 1e-9);
    ASSERT_TRUE(s.reference);
    EXPECT_EQ(s.reference->x, 10);
    EXPECT_EQ(s.reference->y, 20);
    EXPECT_NEAR(s.reference->setC, 35.0, 1e-9);
    EXPECT_EQ(s.rule, DecisionRule::Relative);
}

TEST(ScreeningOptions, EveryFigureHasItsOption) {
    const ScreeningSettings s = parse({"--near",
                                       "300",
                                       "--range",
                                       "800",
                                       "--jump",
                                       "200",
                                       "--warm-up",
                                       "30",
                                       "--reference-window",
                                       "3",
                                       "--face-max-offset",
                                       "1.0",
                                       "--baseline",
                                       "10",
                                       "--baseline-min",
                                       "4",
                                       "--baseline-reset",
                                       "120",
                                       "--hold",
                                       "1",
                                       "--retry-after",
                                       "5",
                                       "--high",
                                       "41",
                                       "--face-width",
                                       "32",
                                       "--reference-hold",
                                       "8"})
                                    .screening();
    EXPECT_EQ(s.nearMm, 300);
    EXPECT_EQ(s.farMm, 800);
    EXPECT_EQ(s.jumpMm, 200);
    EXPECT_EQ(s.warmUpS, 30);
    EXPECT_EQ(s.referenceWindowS, 3);
    EXPECT_EQ(s.faceMaxOffsetC, 1.0);
    EXPECT_EQ(s.baselineCount, 10);
    EXPECT_EQ(s.baselineMin, 4);
    EXPECT_EQ(s.baselineResetS, 120);
    EXPECT_EQ(s.holdS, 1);
    EXPECT_EQ(s.retryS, 5);
    EXPECT_EQ(s.highC, 41);
    EXPECT_EQ(s.faceWidthPx, 32);
    EXPECT_EQ(s.referenceHoldS, 8);
}

TEST(KioskId, FromTheHostNameUnderTheKioskIdRules) {
    EXPECT_EQ(kioskIdFromHostName("hall-1"), "hall-1");
    EXPECT_EQ(kioskIdFromHostName("kiosk 7/+#"), "kiosk-7---");
    EXPECT_EQ(kioskIdFromHostName("caf\xc3\xa9"), "caf--");
    EXPECT_EQ(kioskIdFromHostName(std::string(300, 'k')), std::string(64, 'k'));
    EXPECT_EQ(kioskIdFromHostName(""), "kiosk");
    // What it derives is always a kiosk id --kiosk-id would take.
    for (const char* name : {"a b", "x\x1by", "\xff"})
        EXPECT_TRUE(topicTextProblem(kioskIdFromHostName(name), 64).empty()) << name;
}

TEST(ServeOptions, AddressesOfEitherFamily) {
    const struct {
        const char* given;
        const char* host;
        int port;
    } cases[] = {
        {"8080", "127.0.0.1", 8080},
        {"0.0.0.0:8080", "0.0.0.0", 8080},
        {"[::]:8080", "::", 8080},
        {"[::1]:0", "::1", 0},
        {":::8080", "::", 8080},
        {"::1:8080", "::1", 8080},
        {"kiosk.lan:443", "kiosk.lan", 443},
        {"[2001:db8::7]:80", "2001:db8::7", 80},
    };
    for (const auto& c : cases) {
        const Options options = parse({"--serve", c.given});
        ASSERT_TRUE(options.serve) << c.given;
        EXPECT_EQ(options.serve->host, c.host) << c.given;
        EXPECT_EQ(options.serve->port, c.port) << c.given;
    }
    for (const char* wrong : {":8080", "[]:8080", "[::1:8080", "::1]:8080", "[::1]:x"})
        EXPECT_THROW(parse({"--serve", wrong}), AppError) << wrong;
}

TEST(OptionsFingerprint, TellsConfigurationsApartAndHoldsNoSecret) {
    const Options a = parse({"--alert", "37.6", "--mqtt", "mqtt://kiosk:Sup3rSecret@broker/site",
                             "--serve", "8080", "--serve-token", "t0ken-t0ken-t0ken"});
    const Options same = parse({"--alert", "37.6", "--mqtt", "mqtt://kiosk:other@broker/site",
                                "--serve", "8080", "--serve-token", "another-token-here"});
    const Options other = parse({"--alert", "37.7", "--mqtt", "mqtt://kiosk:Sup3rSecret@broker/site",
                                 "--serve", "8080", "--serve-token", "t0ken-t0ken-t0ken"});
    EXPECT_EQ(a.fingerprint().size(), 16u);
    EXPECT_EQ(a.fingerprint(), same.fingerprint()) << "secrets do not count";
    EXPECT_NE(a.fingerprint(), other.fingerprint());
    for (const std::string& option : a.given) {
        EXPECT_EQ(option.find("Sup3rSecret"), std::string::npos) << option;
        EXPECT_EQ(option.find("t0ken"), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace screen
