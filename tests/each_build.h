// SPDX-License-Identifier: MIT
// Tests that run once for each build of the table, named for it: a build
// that this processor does not run is skipped, and says so.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "builds.h"

namespace line_scanner {

// Shown by its name, not its bytes.
inline void PrintTo(const build& each, std::ostream* os) { *os << each.name; }

inline void skip_unless_runs(const build& each) {
    if (!each.runs()) {
        GTEST_SKIP() << "this processor does not run the " << each.name << " build";
    }
}

// A test of each build.
class EachBuild : public testing::TestWithParam<build> {
protected:
    void SetUp() override { skip_unless_runs(GetParam()); }
};

inline std::string build_name(const testing::TestParamInfo<build>& info) { return info.param.name; }

// A test of each build with each case of a table; a case has a `name`.
template <typename Case>
class EachBuildAndCase : public testing::TestWithParam<std::tuple<build, Case>> {
protected:
    void SetUp() override { skip_unless_runs(std::get<0>(this->GetParam())); }
};

template <typename Case>
std::string case_and_build_name(const testing::TestParamInfo<std::tuple<build, Case>>& info) {
    return std::string(std::get<1>(info.param).name) + "_" + std::get<0>(info.param).name;
}

}  // namespace line_scanner
