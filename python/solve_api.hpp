// The batch library's solving interface, as the module and its benchmark bind it.
#pragma once

#include "python/interim_solve.hpp"

namespace solve_api = interim;
