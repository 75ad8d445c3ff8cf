// SPDX-License-Identifier: MIT
// The OpenMP runtime's own cost: one parallel region of the default team
// that does nothing, as the scanner runs one around its work.
#include <omp.h>

static volatile int team_size;  // keeps the region from being compiled away

int main() {
#pragma omp parallel
    {
        if (omp_get_thread_num() == 0) {
            team_size = omp_get_num_threads();
        }
    }
    return 0;
}
