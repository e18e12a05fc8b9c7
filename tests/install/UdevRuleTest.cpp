// The udev rule of the accessory's adapter, read as udev reads it: every line
// a rule of comma-separated KEY[{attribute}] OPERATOR "value" pairs. It must
// use only keys and operators udev knows, match the adapter's tty and
// usb-serial devices by their USB identity, and give the port the documented
// group, stable name and latency timer. Where udevadm has `verify`, it checks
// the file too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

struct Pair {
    std::string key;  // with its {attribute}, if any
    std::string op;
    std::string value;
};
using Rule = std::vector<Pair>;

struct RuleFile {
    std::vector<Rule> rules;
    std::vector<std::string> problems;
};

RuleFile readRules(const std::string& path) {
    static const std::regex pair(
        R"re(\s*([A-Z_]+(\{[^}]+\})?)\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)"\s*(,|$))re");
    RuleFile file;
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        Rule rule;
        auto at = line.cbegin();
        std::smatch match;
        while (at != line.cend() && std::regex_search(at, line.cend(), match, pair,
                                                      std::regex_constants::match_continuous)) {
            rule.push_back({match[1], match[3], match[4]});
            at = match[0].second;
        }
        if (at != line.cend())
            file.problems.push_back("line " + std::to_string(number) + ": " + line);
        file.rules.push_back(rule);
    }
    return file;
}

bool isMatchKey(const std::string& key) {
    static const std::set<std::string> keys = {"ACTION",     "SUBSYSTEM", "KERNEL", "DRIVER",
                                               "SUBSYSTEMS", "KERNELS",   "DRIVERS"};
    return keys.count(key) || key.rfind("ATTR{", 0) == 0 || key.rfind("ATTRS{", 0) == 0 ||
           key.rfind("ENV{", 0) == 0;
}

bool isAssignKey(const std::string& key) {
    static const std::set<std::string> keys = {"GROUP", "MODE",  "OWNER", "SYMLINK",
                                               "GOTO",  "LABEL", "TAG",   "RUN"};
    return keys.count(key) || key.rfind("ATTR{", 0) == 0 || key.rfind("ENV{", 0) == 0;
}

// The value of key with op in rule, or "" when the rule has no such pair.
std::string valueOf(const Rule& rule, const std::string& key, const std::string& op) {
    for (const Pair& p : rule)
        if (p.key == key && p.op == op) return p.value;
    return "";
}

const Rule* ruleFor(const RuleFile& file, const std::string& subsystem) {
    for (const Rule& rule : file.rules)
        if (valueOf(rule, "SUBSYSTEM", "==") == subsystem) return &rule;
    return nullptr;
}

class UdevRule : public ::testing::Test {
protected:
    RuleFile m_file = readRules(UDEV_RULE_FILE);
};

TEST_F(UdevRule, EveryPairIsOneUdevReads) {
    EXPECT_EQ(m_file.problems, std::vector<std::string>());
    std::set<std::string> labels, gotos;
    for (const Rule& rule : m_file.rules) {
        ASSERT_FALSE(rule.empty());
        for (const Pair& p : rule) {
            SCOPED_TRACE(p.key + p.op + p.value);
            const bool match = p.op == "==" || p.op == "!=";
            EXPECT_TRUE(match ? isMatchKey(p.key) : isAssignKey(p.key));
            if (p.key == "LABEL") labels.insert(p.value);
            if (p.key == "GOTO") gotos.insert(p.value);
        }
    }
    EXPECT_EQ(gotos, labels);
}

// Both rules match the adapter by its USB identity, with a serial number only;
// the tty's gives the port its group and stable name, the usb-serial
// device's sets the latency timer.
TEST_F(UdevRule, RulesMatchTheAdapterAndSetThePortUp) {
    struct Expected {
        const char* subsystem;
        const char* key;
        const char* op;
        const char* value;
    };
    const Expected table[] = {
        {"tty", "KERNEL", "==", "ttyUSB[0-9]*"},
        {"tty", "GROUP", "=", THERMAL_DEVICE_GROUP},
        {"tty", "MODE", "=", "0660"},
        {"tty", "SYMLINK", "+=", "thermal-module-$attr{serial}"},
        {"usb-serial", "DRIVER", "==", "ftdi_sio"},
        {"usb-serial", "ATTR{latency_timer}", "=", "1"},
    };
    const Expected identity[] = {
        {"", "SUBSYSTEMS", "==", "usb"},
        {"", "ATTRS{idVendor}", "==", "0403"},
        {"", "ATTRS{idProduct}", "==", "6001"},
        {"", "ATTRS{serial}", "==", "?*"},
    };
    std::vector<Expected> expected(std::begin(table), std::end(table));
    for (const char* subsystem : {"tty", "usb-serial"})
        for (Expected pair : identity)
            expected.push_back({subsystem, pair.key, pair.op, pair.value});
    for (const Expected& e : expected) {
        SCOPED_TRACE(std::string(e.subsystem) + ": " + e.key + e.op + e.value);
        const Rule* rule = ruleFor(m_file, e.subsystem);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(valueOf(*rule, e.key, e.op), e.value);
    }
}

TEST(UdevVerify, AcceptsTheRuleWhereAvailable) {
    if (std::system("udevadm verify --help > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "this udevadm has no verify command";
    EXPECT_EQ(std::system("udevadm verify --resolve-names=never " UDEV_RULE_FILE), 0);
}

}  // namespace
