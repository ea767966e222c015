// A server header that includes only lower layers.
#pragma once
#include "model/record.h"
#include "console/console.h"
