#include "LogSanitizer.h"
