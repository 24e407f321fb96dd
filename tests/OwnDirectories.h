#pragma once

// What the end-to-end tests of a program share: each run in an empty
// working directory of its own, with TMPDIR pointed at another, both
// checked for what it left.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

class OwnDirectories : public testing::Test {
protected:
    // `program` and then `arguments`.
    static std::vector<std::string> argv_of(const std::string &program,
                                            const std::vector<std::string> &arguments) {
        std::vector<std::string> all{program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }

    // `options`, run in these directories.
    RunOptions in_own_directories(RunOptions options) const {
        options.cwd = cwd.path();
        options.environment.push_back("TMPDIR=" + tmpdir.path());
        return options;
    }

    // Nothing in the working directory or TMPDIR, and nothing running.
    void expect_nothing_left() const {
        EXPECT_EQ(entries_of(cwd.path()), std::vector<std::string>{});
        EXPECT_EQ(entries_of(tmpdir.path()), std::vector<std::string>{});
        EXPECT_TRUE(no_processes_in(cwd.path(), 2.0));
    }

    TempDir cwd, tmpdir, scratch;
};
