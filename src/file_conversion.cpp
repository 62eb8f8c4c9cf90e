// Filled in with the convenience entry points.
#include "CSV.h"
