#include "DaemonConfiguration.h"
