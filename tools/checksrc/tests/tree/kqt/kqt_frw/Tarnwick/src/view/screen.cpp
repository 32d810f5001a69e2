#include "tarnwick/model/state.h"
#include "tarnwick/view/screen.h"
#include "tarnwick/controller/flow.h"
