#pragma once

#include <cstdio>

// The readers print every step; at fuzzing speed that output is only noise.
inline void silenceStandardOutput()
{
    if (!std::freopen("/dev/null", "w", stdout))
        std::perror("freopen");
}
