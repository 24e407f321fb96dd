// pelkin-latency's fingerprint of the machine, read from the fake /proc and
// /sys trees the tools' tests use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "latency/MachineFingerprint.h"

namespace {

// The item at a path of keys, or nullptr.
const FingerprintItem *at(const FingerprintItem &root, const std::vector<std::string> &keys) {
    // The walk goes down one level for each key, so an empty path gives the root itself.
    const FingerprintItem *item = &root;
    for (const std::string &key : keys) {
        const FingerprintItem *found = nullptr;
        for (const FingerprintItem &member : item->members) {
            // The loop runs on after a match, so of two members with the same key the last one is
            // taken.
            if (member.key == key) {
                found = &member;
            }
        }
        if (found == nullptr) {
            return nullptr;
        }
        item = found;
    }
    return item;
}

// Keeps two outcomes apart that the tests rely on: "absent" when no item lies at the path, "null"
// when the item is there but carries no text.
std::string text_at(const FingerprintItem &root, const std::vector<std::string> &keys) {
    const FingerprintItem *item = at(root, keys);
    if (item == nullptr) {
        return "absent";
    }
    return item->text ? *item->text : "null";
}

}  // namespace

TEST(MachineFingerprint, ReadsTheTreesAndMarksWhatIsMissing) {
    const std::string machines = PELKIN_MACHINES_DIR;
    const FingerprintItem tuned = read_fingerprint(machines + "/isolated-boost", 2);
    const struct {
        std::vector<std::string> keys;
        std::string text;
    } cases[] = {
        {{"cpu", "vendor"}, "GenuineIntel"},
        {{"cpu", "family"}, "6"},
        {{"cpu", "isolated"}, "2-3"},
        {{"cpu", "l2_size"}, "1280K"},
        {{"frequency", "governor"}, "powersave"},  // of the CPU asked for
        {{"frequency", "boost"}, "true"},
        {{"virtualisation", "hypervisor"}, "false"},
        {{"kernel", "cmdline", "isolcpus"}, "2-3"},
        {{"kernel", "cmdline", "mitigations"}, "off"},
        {{"kernel", "cmdline", "cryptdevice"}, "absent"},
        {{"kernel", "cmdline", "wifi.password"}, "absent"},
        {{"kernel", "transparent_hugepage"}, "madvise"},
        {{"cgroup", "cpu_max"}, "max 100000"},
        {{"memory", "total_kib"}, "16048280"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(text_at(tuned, c.keys), c.text) << c.keys.back();
    }
    // The flag tells a bare value from a string that merely looks like one: the boost state "true"
    // is literal, the CPU list "2-3" is not.
    EXPECT_TRUE(at(tuned, {"frequency", "boost"})->literal);
    EXPECT_FALSE(at(tuned, {"cpu", "isolated"})->literal);

    // The second tree lacks the sources, and each of these items must still be in the result,
    // without text and not literal. An item left out altogether would read "absent" and fail.
    const FingerprintItem bare = read_fingerprint(machines + "/missing", 0);
    for (const auto &keys : std::vector<std::vector<std::string>>{{"cpu", "vendor"},
                                                                  {"cpu", "family"},
                                                                  {"virtualisation", "hypervisor"},
                                                                  {"kernel", "cmdline"},
                                                                  {"kernel", "vulnerabilities"},
                                                                  {"cgroup", "cpu_max"},
                                                                  {"memory", "total_kib"}}) {
        EXPECT_EQ(text_at(bare, keys), "null") << keys.back();
        EXPECT_FALSE(at(bare, keys)->literal);
    }
}

TEST(MachineFingerprint, TheCommandLineThroughTheAllowlist) {
    // A word without a value, such as nosmt, comes back as "true". The quoted crypt value is one
    // word despite its space, so the isolcpus=9 inside it must not surface, and nothing after a
    // bare "--" counts.
    const struct {
        std::string line;
        std::string found;  // name=value, a space apart
    } cases[] = {
        {"root=/dev/sda1 quiet isolcpus=2-3 nosmt", "isolcpus=2-3 nosmt=true"},
        {"cpufreq.default_governor=performance secret=x", "cpufreq.default_governor=performance"},
        {"crypt=\"a isolcpus=9\" isolcpus=1", "isolcpus=1"},
        {"isolcpus=1 -- isolcpus=2", "isolcpus=1"},
        {"", ""},
    };
    for (const auto &c : cases) {
        std::string found;
        for (const FingerprintItem &item : cmdline_parameters(c.line)) {
            // Joins the items in the order returned, so order is checked too. An item without text
            // would show as "?", which no case expects.
            found += (found.empty() ? "" : " ") + item.key + "=" + item.text.value_or("?");
        }
        EXPECT_EQ(found, c.found) << c.line;
    }
}
