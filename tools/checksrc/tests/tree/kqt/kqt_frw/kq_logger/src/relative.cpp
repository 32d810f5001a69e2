#include "../../Tarnwick/include/tarnwick/model/state.h"
#include "../../Tarnwick/src/main/startup.h"
#include <tarnwick/view/screen.h>
#include "../include/logger.h"
