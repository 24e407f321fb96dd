/*
 * Gathers what /proc and /sys tell about the machine into a tree of FingerprintItem values, which
 * are groups, texts or literals. read_fingerprint builds the tree: read_text and cpuinfo fetch the
 * raw text, and item, number and group wrap it. A file that cannot be opened gives an item without
 * text instead of an error, so one missing file never costs the rest of the fingerprint. Of the
 * kernel command line, only parameters on the two lists below are kept.
 */
#include "latency/MachineFingerprint.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

namespace {

// Kept the same as pelkin-sweep's host.CMDLINE_NAMES and CMDLINE_PREFIXES:
// the command line can hold secrets, only these move what is measured.
constexpr std::array<std::string_view, 27> kNames = {"isolcpus",
                                                     "nohz_full",
                                                     "nohz",
                                                     "rcu_nocbs",
                                                     "rcu_nocb_poll",
                                                     "irqaffinity",
                                                     "mitigations",
                                                     "nosmt",
                                                     "nopti",
                                                     "pti",
                                                     "spectre_v2",
                                                     "spec_store_bypass_disable",
                                                     "retbleed",
                                                     "spec_rstack_overflow",
                                                     "preempt",
                                                     "threadirqs",
                                                     "idle",
                                                     "nowatchdog",
                                                     "skew_tick",
                                                     "intel_pstate",
                                                     "amd_pstate",
                                                     "transparent_hugepage",
                                                     "clocksource",
                                                     "tsc",
                                                     "nosoftlockup",
                                                     "hugepages",
                                                     "default_hugepagesz"};
// Compared with the start of a name, so "sched_" takes each parameter that begins with it. The
// array's size must match the list: a surplus element would be an empty prefix, which every name
// starts with, and the whole command line would then be let through.
constexpr std::array<std::string_view, 8> kPrefixes = {
    "cpufreq.",    "cpuidle.",   "cpuidle_haltpoll.", "haltpoll.",
    "intel_idle.", "processor.", "rcupdate.",         "sched_"};

// Nothing and an empty string mean different things to the callers: nothing is a file that could
// not be opened, as with a feature this kernel lacks, and "" is one that held only blanks, as the
// list of isolated CPUs does when there are none.
std::optional<std::string> read_text(const std::string &path) {
    std::ifstream file(path);
    if (!file) {
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        return std::nullopt;
    }
    const size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string::npos) {
        return "";
    }
    // A last character is sure to be found, since a first one was. Trimming takes off the newline
    // that ends these files, without which the comparison of boost with "1" and the digit test of
    // is_number would fail.
    return text.substr(start, text.find_last_not_of(" \t\n") + 1 - start);
}

bool is_number(const std::optional<std::string> &text) {
    // Empty text has to be ruled out by itself, because all_of is true for an empty range. Signs
    // and words do not pass, so a value like "max" stays quoted text.
    return text && !text->empty() &&
           std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; });
}

FingerprintItem item(const std::string &key, std::optional<std::string> text) {
    // Neither a literal nor an object: the JSON shows the text in quotes, or null where there is
    // none.
    return {key, std::move(text), false, false, {}};
}

// A count, written as a number where the file holds one.
FingerprintItem number(const std::string &key, std::optional<std::string> text) {
    // Worked out before the text is moved. Inside the braces below, the members are set from left
    // to right, so a test made there would look at a text already moved from.
    const bool digits = is_number(text);
    return {key, std::move(text), digits, false, {}};
}

FingerprintItem group(const std::string &key, std::vector<FingerprintItem> members) {
    return {key, std::nullopt, false, true, std::move(members)};
}

// The word in brackets of a sysfs choice: "always [madvise] never".
std::optional<std::string> chosen(std::optional<std::string> text) {
    // In "always [madvise] never" the brackets are at 7 and 15, so 7 characters from 8 on are
    // taken: "madvise". Text without such a pair comes back whole, and no text stays no text.
    if (text) {
        const size_t open = text->find('['), close = text->find(']');
        if (open != std::string::npos && close != std::string::npos && close > open) {
            return text->substr(open + 1, close - open - 1);
        }
    }
    return text;
}

// The first processor's fields of /proc/cpuinfo.
std::vector<std::pair<std::string, std::string>> cpuinfo(const std::string &path) {
    std::ifstream file(path);
    std::vector<std::pair<std::string, std::string>> fields;
    std::string line;
    // A blank line ends a processor's block, so reading stops after the first one and does not go
    // through every CPU.
    while (std::getline(file, line) && !line.empty()) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, colon);
        // Keys are padded with tabs before the colon, and field() compares them whole, so the
        // padding must go. For a key of blanks only, npos + 1 wraps to 0 and everything is erased.
        key.erase(key.find_last_not_of(" \t") + 1);
        // Only the first colon splits the line, so later ones stay in the value.
        const size_t start = line.find_first_not_of(" \t", colon + 1);
        fields.emplace_back(key, start == std::string::npos ? "" : line.substr(start));
    }
    return fields;
}

std::optional<std::string> field(const std::vector<std::pair<std::string, std::string>> &fields,
                                 const std::string &key) {
    // The first field of that name wins. Which fields exist depends on the processor's
    // architecture, so finding none is an ordinary result.
    for (const auto &[name, value] : fields) {
        if (name == key) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> hypervisor(
    const std::vector<std::pair<std::string, std::string>> &info) {
    const std::optional<std::string> flags = field(info, "flags");
    // Without a flags field the question is open, which must not be reported as "false".
    if (!flags) {
        return std::nullopt;
    }
    std::istringstream words(*flags);
    // Compares whole words, so a longer flag that merely contains this one does not count.
    const bool found =
        std::find(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>(),
                  "hypervisor") != std::istream_iterator<std::string>();
    return found ? "true" : "false";
}

FingerprintItem vulnerabilities(const std::string &folder) {
    std::error_code error;
    std::vector<std::string> names;
    // With the error code given, a folder that cannot be opened yields an empty loop and sets
    // `error`, where the other constructor would throw.
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        // Its names become JSON keys as they stand: only the kernel's kind.
        const std::string name = entry.path().filename().string();
        if (std::all_of(name.begin(), name.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
            })) {
            names.push_back(name);
        }
    }
    // A missing folder gives null, to tell it from a folder without entries, which gives an empty
    // object.
    if (error) {
        return item("vulnerabilities", std::nullopt);
    }
    // A directory is listed in no fixed order; sorting lets the fingerprints of two like machines
    // be compared line by line.
    std::sort(names.begin(), names.end());
    std::vector<FingerprintItem> members;
    for (const std::string &name : names) {
        members.push_back({name, read_text(folder + "/" + name), false, false, {}});
    }
    return group("vulnerabilities", std::move(members));
}

// The unified hierarchy's folder of this process's cgroup, or "".
std::string cgroup_folder(const std::string &proc, const std::string &sys) {
    std::ifstream file(proc + "/self/cgroup");
    std::string line;
    while (std::getline(file, line)) {
        // The line "0::/user.slice" gives the folder /fs/cgroup/user.slice under `sys`: the path
        // keeps its own leading slash. Lines of the older hierarchies start with other numbers and
        // are passed over.
        if (line.rfind("0::", 0) == 0) {
            return sys + "/fs/cgroup" + line.substr(3);
        }
    }
    return "";
}

}  // namespace

std::vector<FingerprintItem> cmdline_parameters(const std::string &line) {
    std::vector<FingerprintItem> found;
    std::string word;
    bool quoted = false;
    const auto take = [&found](const std::string &text) {
        const size_t equals = text.find('=');
        // Without an equals sign, npos makes this the whole word.
        const std::string name = text.substr(0, equals);
        const bool listed =
            std::find(kNames.begin(), kNames.end(), name) != kNames.end() ||
            std::any_of(kPrefixes.begin(), kPrefixes.end(),
                        [&name](std::string_view prefix) { return name.rfind(prefix, 0) == 0; });
        if (listed) {
            // A bare name becomes the literal true, while "name=true" stays the text "true" and
            // "name=" an empty text, so the JSON keeps the three apart.
            found.push_back(equals == std::string::npos
                                ? FingerprintItem{name, "true", true, false, {}}
                                : FingerprintItem{name, text.substr(equals + 1), false, false, {}});
        }
    };
    // The added space ends the last word, so it is taken inside the loop like the others. If a
    // quote is still open there, the space joins the word and that word is not taken.
    for (const char c : line + " ") {
        if (c == '"') {
            // Quotes are dropped but protect the blanks between them, so a quoted value with
            // spaces stays one word and its later parts are not mistaken for parameters.
            quoted = !quoted;
        } else if ((c == ' ' || c == '\t' || c == '\n') && !quoted) {
            // What follows a lone "--" is meant for init and not for the kernel.
            if (word == "--") {
                return found;
            }
            if (!word.empty()) {
                take(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    return found;
}

FingerprintItem read_fingerprint(const std::string &root, int cpu) {
    // `root` goes before each path: empty for the live system, or a folder holding a copy of these
    // trees.
    const std::string proc = root + "/proc", sys = root + "/sys";
    const std::string cpus = sys + "/devices/system/cpu";
    // A negative `cpu` falls back to CPU 0, so that there is always a folder to look in.
    const std::string used = cpus + "/cpu" + std::to_string(cpu < 0 ? 0 : cpu);
    const auto info = cpuinfo(proc + "/cpuinfo");
    const std::optional<std::string> line = read_text(proc + "/cmdline");
    const std::string cgroup = cgroup_folder(proc, sys);
    // The test for an empty folder is needed because the path would otherwise become "/cpu.max"
    // and the like, outside `root`.
    const auto in_cgroup = [&cgroup](const char *name) {
        return cgroup.empty() ? std::nullopt : read_text(cgroup + "/" + name);
    };
    std::optional<std::string> memory;
    std::ifstream meminfo(proc + "/meminfo");
    for (std::string text; std::getline(meminfo, text);) {
        if (text.rfind("MemTotal:", 0) == 0) {
            // Skips the nine characters of "MemTotal:". Reading one word then passes the padding
            // and leaves the unit behind: "   16384 kB" gives "16384", which number() can write as
            // a number.
            std::istringstream words(text.substr(9));
            std::string kib;
            words >> kib;
            memory = kib;
        }
    }
    FingerprintItem hypervisor_flag = item("hypervisor", hypervisor(info));
    // Makes "true" and "false" JSON booleans; where there is no text the flag stays off and null
    // is written.
    hypervisor_flag.literal = hypervisor_flag.text.has_value();
    std::optional<std::string> boost = read_text(cpus + "/cpufreq/boost");
    // Only "1" and "0" are translated. Other contents, like a missing file, give no text and so
    // null.
    FingerprintItem boost_item = item("boost", boost == "1"   ? "true"
                                               : boost == "0" ? "false"
                                                              : std::optional<std::string>());
    boost_item.literal = boost_item.text.has_value();
    // The JSON keeps the order given here. The cache entries come from CPU 0 whatever `cpu` is,
    // while the frequency driver, governor and current frequency come from the chosen CPU's
    // folder. A command line that cannot be read gives null, but one without listed parameters
    // gives an empty object. The outermost key is not written by fingerprint_json, which uses only
    // the keys of members, so its caller names the object.
    return group(
        "fingerprint",
        {item("schema", "pelkin-latency-fingerprint/1"),
         group("cpu",
               {item("vendor", field(info, "vendor_id")),
                item("model_name", field(info, "model name")),
                number("family", field(info, "cpu family")), number("model", field(info, "model")),
                number("stepping", field(info, "stepping")),
                item("microcode", field(info, "microcode")),
                item("cpus_online", read_text(cpus + "/online")),
                item("isolated", read_text(cpus + "/isolated")),
                item("nohz_full", read_text(cpus + "/nohz_full")),
                item("smt_control", read_text(cpus + "/smt/control")),
                item("l2_size", read_text(cpus + "/cpu0/cache/index2/size")),
                item("l3_size", read_text(cpus + "/cpu0/cache/index3/size")),
                item("l3_shared_cpus", read_text(cpus + "/cpu0/cache/index3/shared_cpu_list")),
                item("numa_nodes_online", read_text(sys + "/devices/system/node/online"))}),
         group("frequency",
               {item("driver", read_text(used + "/cpufreq/scaling_driver")),
                item("governor", read_text(used + "/cpufreq/scaling_governor")), boost_item,
                number("current_khz", read_text(used + "/cpufreq/scaling_cur_freq")),
                item("idle_driver", read_text(cpus + "/cpuidle/current_driver")),
                item("idle_governor", read_text(cpus + "/cpuidle/current_governor"))}),
         group("virtualisation",
               {hypervisor_flag, item("vendor", read_text(sys + "/class/dmi/id/sys_vendor"))}),
         group(
             "kernel",
             {item("release", read_text(proc + "/sys/kernel/osrelease")),
              item("version", read_text(proc + "/sys/kernel/version")),
              line ? group("cmdline", cmdline_parameters(*line)) : item("cmdline", std::nullopt),
              item("clocksource",
                   read_text(sys + "/devices/system/clocksource/clocksource0/current_clocksource")),
              vulnerabilities(cpus + "/vulnerabilities"),
              item("transparent_hugepage",
                   chosen(read_text(sys + "/kernel/mm/transparent_hugepage/enabled"))),
              number("sched_autogroup_enabled",
                     read_text(proc + "/sys/kernel/sched_autogroup_enabled")),
              number("pipe_max_size", read_text(proc + "/sys/fs/pipe-max-size")),
              number("pipe_user_pages_soft", read_text(proc + "/sys/fs/pipe-user-pages-soft"))}),
         group("cgroup", {item("cpu_max", in_cgroup("cpu.max")),
                          item("cpuset_cpus_effective", in_cgroup("cpuset.cpus.effective")),
                          item("memory_max", in_cgroup("memory.max"))}),
         group("memory", {number("total_kib", memory)})});
}
