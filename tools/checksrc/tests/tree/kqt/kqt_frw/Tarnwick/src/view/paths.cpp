#include <tarnwick/controller/flow.h>
#include "../../include/tarnwick/controller/flow.h"
#include "../controller/flow.h"
#include <tarnwick/model/state.h>
#include "../../include/tarnwick/utility/folder.h"
#include "../model/state.h"
#include "screen.h"
