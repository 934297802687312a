#pragma once

// The name the inputs had while GPX was the only format; it goes once every
// caller includes track_inputs.h.
#include "io/track_inputs.h"
