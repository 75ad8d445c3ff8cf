// SPDX-License-Identifier: MIT
// The region in which every function defined is built for AVX2: opened by
// LINE_SCANNER_BEGIN_AVX2_REGION and closed by LINE_SCANNER_END_AVX2_REGION,
// a pair that a check of the test preset holds together.
#pragma once

#if defined(__clang__)
#define LINE_SCANNER_BEGIN_AVX2_REGION \
    _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define LINE_SCANNER_END_AVX2_REGION _Pragma("clang attribute pop")
#elif defined(__GNUC__)
#define LINE_SCANNER_BEGIN_AVX2_REGION _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define LINE_SCANNER_END_AVX2_REGION _Pragma("GCC pop_options")
#else
#error "the AVX2 region needs GCC's or clang's target pragmas"
#endif
