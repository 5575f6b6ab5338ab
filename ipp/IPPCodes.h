#pragma once

// The six code tables of the IPP message model, for files that use several of them.
#include "IPPGroupTag.h"
#include "IPPJobState.h"
#include "IPPOperation.h"
#include "IPPPrinterState.h"
#include "IPPStatus.h"
#include "IPPValueTag.h"
