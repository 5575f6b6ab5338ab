#include "ReceivedJob.h"
