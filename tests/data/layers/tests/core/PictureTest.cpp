#include <gtest/gtest.h>
#include <zlib.h>
#include "core/Picture.h"
#include "platform/Indirect.h"  // layers: violation
