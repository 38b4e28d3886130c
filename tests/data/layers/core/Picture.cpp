#include "core/Picture.h"
#include <tbb/parallel_for.h>  // layers: violation
#include "platform/Indirect.h"  // layers: violation
