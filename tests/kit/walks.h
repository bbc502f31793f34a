// SPDX-License-Identifier: MIT
// Images whose walk from the EMBR header to the EMBRL entry succeeds or
// stops somewhere, and pelmora's message where it stops: the table that the
// run's in-process tests and the binary's runs both drive.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "images.h"

struct Walk {
    std::string name;
    std::function<Image()> build;
    std::string message;  // empty: the walk reaches image.embrl
};

inline void PrintTo(const Walk &walk, std::ostream *out)
{
    *out << walk.name;
}

extern const std::vector<Walk> HeaderWalks;
extern const std::vector<Walk> TableWalks;
extern const std::vector<Walk> EntryWalks;
extern const std::vector<Walk> BoundWalks;
