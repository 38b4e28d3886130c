#include "core/Picture.h"
#include "ui/Button.h"  // layers: violation
#  include <curl/curl.h>  // layers: violation
