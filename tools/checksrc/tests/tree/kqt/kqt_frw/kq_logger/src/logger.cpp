#include "logger.h"
#include "tarnwick/utility/folder.h"
