#pragma once
#include "platform/Plain.h"
#include "core/Other.h"
#include "algorithms/Blur.h"  // layers: violation
