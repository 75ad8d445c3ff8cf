// SPDX-License-Identifier: MIT
// What record_loop.h uses, included before an implementation's target region,
// so that none of it is built for that target and shared with the others.
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "implementations.h"
#include "record_marks.h"
#include "stream_window.h"
