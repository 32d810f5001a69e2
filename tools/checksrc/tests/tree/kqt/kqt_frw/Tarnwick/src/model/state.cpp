#include "tarnwick/utility/folder.h"
#include "tarnwick/view/screen.h"
