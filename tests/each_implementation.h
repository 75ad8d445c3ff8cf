// SPDX-License-Identifier: MIT
// Tests that run once for each implementation of the table, named for it: one
// that this processor does not run is skipped, and says so.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "implementations.h"

namespace line_scanner {

// Shown by its name, not its bytes.
inline void PrintTo(const implementation& each, std::ostream* os) { *os << each.name; }

inline void skip_unless_runs(const implementation& each) {
    if (!each.runs()) {
        GTEST_SKIP() << "this processor does not run the " << each.name << " implementation";
    }
}

// A test of each implementation.
class EachImplementation : public testing::TestWithParam<implementation> {
protected:
    void SetUp() override { skip_unless_runs(GetParam()); }
};

inline std::string implementation_name(const testing::TestParamInfo<implementation>& info) {
    return info.param.name;
}

// A test of each implementation with each case of a table; a case has a `name`.
template <typename Case>
class EachImplementationAndCase : public testing::TestWithParam<std::tuple<implementation, Case>> {
protected:
    void SetUp() override { skip_unless_runs(std::get<0>(this->GetParam())); }
};

template <typename Case>
std::string case_and_implementation_name(
    const testing::TestParamInfo<std::tuple<implementation, Case>>& info) {
    return std::string(std::get<1>(info.param).name) + "_" + std::get<0>(info.param).name;
}

}  // namespace line_scanner
