// The staging tests' client fixture: the storage client's scripted
// controller and host services (ZarnTestSupport.h), the pauses of the
// staging waits recorded instead of slept.
#pragma once

#include "ZarnTestSupport.h"

class StagingClientTest : public ZarnClientTest {};
