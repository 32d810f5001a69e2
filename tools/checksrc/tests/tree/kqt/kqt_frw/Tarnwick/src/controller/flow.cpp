#include "tarnwick/main/startup.h"
#include "tarnwick/view/screen.h"
