#pragma once
#include "platform/Wrapped.h"
