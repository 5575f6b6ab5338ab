#include "DaemonStatus.h"
