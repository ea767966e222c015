// A model header that reaches up into the server layer: the layer check must refuse it.
#pragma once
#include "util/text.h"
#include "server/tt_server.h"
