#include "AppLanguage.h"
