#include "core/Picture.h"
#include "platform/Plain.h"
#include "nn/Net.h"  // layers: violation
#include <libraw/libraw.h>  // layers: violation
